// Where each service listens: the host settings of the launcher's "local"
// profile (configuration/hosts.json), or, for running beside another copy, a
// port base from which all ports are counted (0 = any free ports).
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { SERVICES } from './http/scenarios.js';

export const REPOSITORY_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const DEFAULT_HOSTS_FILE = path.join(REPOSITORY_ROOT, 'configuration', 'hosts.json');
export const DEFAULT_STATE_DIR = path.join(REPOSITORY_ROOT, 'tools', 'community-service', 'state');
export const DEFAULT_CONTROL_PORT = 47810;

function parseHostPort(value, key, file) {
  const match = /^127\.0\.0\.1:(\d{1,5})$/.exec(value ?? '');
  const port = match ? Number(match[1]) : NaN;
  if (!match || port < 1 || port > 65535) {
    throw new Error(`${file}: "${key}" must be 127.0.0.1:<port> for the local service, got ${JSON.stringify(value)}`);
  }
  return port;
}

function parsePortBase(value) {
  const base = Number(value);
  if (!Number.isInteger(base) || base < 0 || base > 65535 - SERVICES.length) {
    throw new Error(`the port base must be 0 (any free ports) or a port up to ${65535 - SERVICES.length}, got ${value}`);
  }
  return base;
}

// Returns { control, launcherApi, launcherApiMirror, serverHub, serverHubMirror, publicServerList }.
export function resolvePorts({ hostsFile = DEFAULT_HOSTS_FILE, profile = 'local', portBase, controlPort } = {}) {
  if (portBase !== undefined && portBase !== null && portBase !== '') {
    const base = parsePortBase(portBase);
    const ports = { control: base };
    SERVICES.forEach((service, i) => {
      ports[service] = base === 0 ? 0 : base + 1 + i;
    });
    return ports;
  }
  let hosts;
  try {
    hosts = JSON.parse(readFileSync(hostsFile, 'utf8'))[profile];
  } catch (error) {
    throw new Error(`cannot read the host settings in ${hostsFile}: ${error.message}`);
  }
  if (!hosts) {
    throw new Error(`${hostsFile} has no profile "${profile}"`);
  }
  const ports = { control: controlPort ?? DEFAULT_CONTROL_PORT };
  for (const service of SERVICES) {
    ports[service] = parseHostPort(hosts[service], service, hostsFile);
  }
  return ports;
}
