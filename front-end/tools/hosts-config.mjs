// Reads the community service hosts from configuration/hosts.json, the one
// source that both the native build and the front-end build take them from.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const HOST_KEYS = ['launcherApi', 'launcherApiMirror', 'serverHub', 'serverHubMirror', 'publicServerList'];

const here = dirname(fileURLToPath(import.meta.url));
export const DEFAULT_HOSTS_FILE = resolve(here, '../../configuration/hosts.json');

// host or host:port, nothing else: the scheme is always https and added in code.
const HOST_PATTERN = /^(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*(?::\d{1,5})?$/;

export function readHostProfiles(file = DEFAULT_HOSTS_FILE) {
  let parsed;
  try {
    parsed = JSON.parse(readFileSync(file, 'utf8'));
  } catch (err) {
    throw new Error(`${file}: cannot read the host settings: ${err.message}`);
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) {
    throw new Error(`${file}: expected an object of host profiles`);
  }
  const profiles = {};
  for (const [profile, hosts] of Object.entries(parsed)) {
    if (typeof hosts !== 'object' || hosts === null) {
      throw new Error(`${file}: profile '${profile}' is not an object`);
    }
    profiles[profile] = {};
    for (const key of HOST_KEYS) {
      const value = hosts[key];
      if (typeof value !== 'string' || !HOST_PATTERN.test(value)) {
        throw new Error(`${file}: profile '${profile}' needs '${key}' as host or host:port, got ${JSON.stringify(value)}`);
      }
      profiles[profile][key] = value;
    }
  }
  for (const needed of ['release', 'local']) {
    if (!profiles[needed]) throw new Error(`${file}: profile '${needed}' is missing`);
  }
  return profiles;
}
