// Writes the host settings of every profile as TypeScript modules. The build
// picks one through its configuration ("local" swaps in the local profile).
// The games' build settings (configuration/game-settings.json) go into a
// module of their own.
import { mkdirSync, readFileSync } from 'node:fs';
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

function gameSettingsText() {
  const file = resolve(here, '../../configuration/game-settings.json');
  const settings = JSON.parse(readFileSync(file, 'utf8'));
  const password = settings.cvfJoinPassword;
  if (typeof password !== 'string' || password === '') {
    throw new Error(`${file}: "cvfJoinPassword" must be a non-empty text`);
  }
  return [
    '// Generated from configuration/game-settings.json by tools/write-hosts.mjs; do not edit.',
    '',
    '/** The one password for the passworded servers of the account game type; the user is never asked for it. */',
    `export const cvfJoinPassword = ${JSON.stringify(password)};`,
    '',
  ].join('\n');
}

try {
  writeIfChanged(resolve(outDir, 'game-settings.ts'), gameSettingsText());
  const profiles = readHostProfiles(process.argv[2]);
  mkdirSync(outDir, { recursive: true });
  writeIfChanged(resolve(outDir, 'service-hosts.ts'), moduleText('release', profiles.release));
  writeIfChanged(resolve(outDir, 'service-hosts.local.ts'), moduleText('local', profiles.local));
} catch (err) {
  console.error(`write-hosts: ${err.message}`);
  process.exit(1);
}
