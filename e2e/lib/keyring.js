// The launcher's refresh token in the test session's keyring. The keyring is
// shared by every launcher of a run, whatever its profile, so a test that
// signs in clears it again.
import { execFileSync } from 'node:child_process';

const ATTRIBUTES = ['application', 'com.corvane.launcher', 'key', 'refreshToken'];

// The stored token, or null when there is none.
export function keyringToken() {
  try {
    return execFileSync('secret-tool', ['lookup', ...ATTRIBUTES], { encoding: 'utf8' });
  } catch {
    return null;
  }
}

export function clearKeyringToken() {
  try {
    execFileSync('secret-tool', ['clear', ...ATTRIBUTES]);
  } catch {
    // nothing stored
  }
}
