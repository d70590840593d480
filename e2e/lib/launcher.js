// Starting the launcher for a test: a WebDriver session on the real program
// (with automation enabled only for that session), a private profile, the
// local community service trusted, and the program's exit status recorded.
import { existsSync, mkdtempSync, readFileSync, rmSync, mkdirSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver } from './webdriver.js';
import { saveScreenshot } from './artifacts.js';
import { serviceInfo } from './service.js';

// The arguments that make the program accept a WebDriver session. The
// program enables WebKitGTK's automation only when started with them.
export const AUTOMATION_ARGS = ['--automation'];

const RECORD_EXIT = path.join(path.dirname(fileURLToPath(import.meta.url)), 'record-exit.sh');

export function launcherProgram() {
  return process.env.CORVANE_E2E_LAUNCHER ?? '';
}

// Why the launcher tests cannot run here, or '' when they can.
export function launcherMissing() {
  const program = launcherProgram();
  if (!program) {
    return 'CORVANE_E2E_LAUNCHER is not set (run through e2e/run.sh)';
  }
  if (!existsSync(program)) {
    return `no launcher program at ${program} (build it first)`;
  }
  return '';
}

// A throw-away home and XDG folders, so each start sees a fresh profile
// unless a test passes the same profile again.
export function newProfile() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-profile-'));
  for (const sub of ['home/Documents', 'data', 'config', 'cache']) {
    mkdirSync(path.join(dir, sub), { recursive: true });
  }
  return dir;
}

export function profileEnvironment(profile) {
  return {
    HOME: path.join(profile, 'home'),
    XDG_DATA_HOME: path.join(profile, 'data'),
    XDG_CONFIG_HOME: path.join(profile, 'config'),
    XDG_CACHE_HOME: path.join(profile, 'cache'),
  };
}

// Starts the launcher under WebDriver. Answers { session, driver, profile,
// env, exitStatus(), stop() }. options.env adds to the program's environment.
export async function startLauncher({ env = {}, profile = newProfile(), keepProfile = false } = {}) {
  const missing = launcherMissing();
  if (missing) {
    throw new Error(missing);
  }
  const info = serviceInfo();
  const exitFile = path.join(profile, 'exit-status');
  rmSync(exitFile, { force: true });
  const programEnv = {
    ...process.env,
    ...info.launcherEnvironment,
    ...profileEnvironment(profile),
    CORVANE_E2E_EXIT_FILE: exitFile,
    CORVANE_E2E_LAUNCHER: launcherProgram(),
    ...env,
  };
  const driver = await Driver.start({ env: programEnv });
  let session;
  try {
    session = await driver.newSession({
      alwaysMatch: {
        'webkitgtk:browserOptions': { binary: RECORD_EXIT, args: AUTOMATION_ARGS },
      },
    });
  } catch (error) {
    await driver.stop();
    throw error;
  }
  return {
    session,
    driver,
    profile,
    env: programEnv,
    // The program's exit status once it has ended, or null after timeoutMs.
    async exitStatus(timeoutMs = 15_000) {
      const deadline = Date.now() + timeoutMs;
      while (Date.now() < deadline) {
        if (existsSync(exitFile)) {
          const text = readFileSync(exitFile, 'utf8').trim();
          if (text !== '') {
            return Number(text);
          }
        }
        await sleep(100);
      }
      return null;
    },
    async stop() {
      await session.end();
      await driver.stop();
      await endLeftover(`${exitFile}.pid`, exitFile);
      if (!keepProfile) {
        // the program's helper processes may still be finishing their writes
        rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
      }
    },
  };
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// A launcher that outlived its session would hold the single-instance name
// and turn the next test's start into a hand-over: end it by its pid.
async function endLeftover(pidFile, exitFile) {
  if (!existsSync(pidFile)) {
    return;
  }
  const pid = Number(readFileSync(pidFile, 'utf8').trim());
  if (!Number.isInteger(pid) || pid < 2) {
    return;
  }
  for (const [signal, waitMs] of [[null, 3_000], ['SIGTERM', 5_000], ['SIGKILL', 5_000]]) {
    if (existsSync(exitFile) || !alive(pid)) {
      return;
    }
    if (signal) {
      try {
        process.kill(pid, signal);
      } catch {
        return;
      }
    }
    const deadline = Date.now() + waitMs;
    while (Date.now() < deadline && alive(pid)) {
      await sleep(100);
    }
  }
}

// Runs body(launcher) for a node:test test; a failure saves a screenshot of
// the window before the launcher is stopped.
export async function withLauncher(t, body, options = {}) {
  const launcher = await startLauncher(options);
  let failed = false;
  try {
    await body(launcher);
  } catch (error) {
    failed = true;
    try {
      const file = await saveScreenshot(launcher.session, `FAILED-${t.name}`);
      t.diagnostic(`screenshot: ${file}`);
    } catch {
      // the window may be gone already
    }
    throw error;
  } finally {
    try {
      await launcher.stop();
    } catch (error) {
      // a failure while cleaning up must not hide the test's own failure
      if (!failed) {
        throw error;
      }
      t.diagnostic(`stopping the launcher: ${error.message}`);
    }
  }
}
