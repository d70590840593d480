// What every launcher test file sets up: why its tests skip, and the
// community service and the keyring at their defaults around each test. One
// service and one keyring serve every file of a run, and what a test leaves
// there changes how the next launcher starts: its front-end installs an
// offered update and signs in with a stored token.
import { beforeEach, afterEach } from 'node:test';
import { launcherMissing } from './launcher.js';
import { service } from './service.js';
import { clearKeyringToken } from './keyring.js';

async function backToDefaults() {
  await service.reset();
  clearKeyringToken();
}

// Answers the options for the file's tests: { skip, timeout }. `skip` is the
// reason the tests cannot run here, '' when they can (by default: no
// launcher program).
export function launcherSuite({ timeout, skip = launcherMissing() }) {
  if (!skip) {
    beforeEach(backToDefaults);
    afterEach(backToDefaults);
  }
  return { skip: skip || false, timeout };
}
