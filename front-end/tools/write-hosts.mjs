// Writes the host settings of every profile as TypeScript modules. The build
// picks one through its configuration ("local" swaps in the local profile).
import { mkdirSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { HOST_KEYS, readHostProfiles } from './hosts-config.mjs';
import { writeIfChanged } from '../../tools/build-files.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const outDir = resolve(here, '../src/app/services/generated');

function moduleText(profile, hosts) {
  const lines = HOST_KEYS.map((key) => `  ${key}: ${JSON.stringify(hosts[key])},`);
  return [
    '// Generated from configuration/hosts.json by tools/write-hosts.mjs; do not edit.',
    "import type { HostProfile, ServiceHosts } from '../service-hosts.model';",
    '',
    `export const hostProfile: HostProfile = ${JSON.stringify(profile)};`,
    '',
    'export const serviceHosts: ServiceHosts = {',
    ...lines,
    '};',
    '',
  ].join('\n');
}

try {
  const profiles = readHostProfiles(process.argv[2]);
  mkdirSync(outDir, { recursive: true });
  writeIfChanged(resolve(outDir, 'service-hosts.ts'), moduleText('release', profiles.release));
  writeIfChanged(resolve(outDir, 'service-hosts.local.ts'), moduleText('local', profiles.local));
} catch (err) {
  console.error(`write-hosts: ${err.message}`);
  process.exit(1);
}
