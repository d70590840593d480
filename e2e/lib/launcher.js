// Starting the launcher for a test: a WebDriver session on the real program
// (with automation enabled only for that session), a private profile, the
// local community service trusted, and the program's exit status recorded.
import { cpSync, existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, mkdirSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver } from './webdriver.js';
import { saveScreenshot } from './artifacts.js';
import { fixtureTree, serviceInfo } from './service.js';
import { stopWineServer } from './files.js';

// The arguments that make the program accept a WebDriver session. The
// program enables WebKitGTK's automation only when started with them.
export const AUTOMATION_ARGS = ['--automation'];

const RECORD_EXIT = path.join(path.dirname(fileURLToPath(import.meta.url)), 'record-exit.sh');

// An absolute path, so that a test may start it from any folder.
export function launcherProgram() {
  const program = process.env.CORVANE_E2E_LAUNCHER;
  return program ? path.resolve(program) : '';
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

// A copy of a game's files at one version as another program left it, in a
// folder of the profile's user (~/Games/<folderName>); answers that folder.
export function gameCopyInHome(profile, game, version, folderName) {
  const folder = path.join(profileEnvironment(profile).HOME, 'Games', folderName);
  cpSync(fixtureTree(game, version), folder, { recursive: true });
  return folder;
}

// The launcher's own data folder in a profile: its records, package cache and Wine prefix.
export function dataFolderOf(profile) {
  return path.join(profileEnvironment(profile).XDG_DATA_HOME, 'com.corvane.launcher');
}

export function winePrefixOf(profile) {
  return path.join(dataFolderOf(profile), 'wineprefix');
}

const TRACE_PREFIX = 'startup: ';

// The start-up steps the program traced ("startup: <step>" lines), in order.
export function startupTrace(stderrText) {
  return stderrText
    .split('\n')
    .filter((line) => line.startsWith(TRACE_PREFIX))
    .map((line) => line.slice(TRACE_PREFIX.length));
}

// Starts the launcher under WebDriver. Answers { session, driver, profile,
// env, exitStatus(), stderr(), trace(), stop() }. options.env adds to the
// program's environment; a variable set to undefined is removed from it.
// The program traces its start-up steps and its error output is kept.
export async function startLauncher({ env = {}, profile = newProfile(), keepProfile = false } = {}) {
  const missing = launcherMissing();
  if (missing) {
    throw new Error(missing);
  }
  const info = serviceInfo();
  const exitFile = path.join(profile, 'exit-status');
  const stderrFile = path.join(profile, 'launcher-stderr.txt');
  rmSync(exitFile, { force: true });
  rmSync(stderrFile, { force: true });
  const programEnv = {
    ...process.env,
    ...info.launcherEnvironment,
    ...profileEnvironment(profile),
    CORVANE_TRACE_STARTUP: '1',
    CORVANE_E2E_EXIT_FILE: exitFile,
    CORVANE_E2E_STDERR_FILE: stderrFile,
    CORVANE_E2E_LAUNCHER: launcherProgram(),
    // No Wine prefix made at start for every throw-away profile; the tests of
    // the games' world turn it on.
    CORVANE_WINE_WARM_UP: '0',
    ...env,
  };
  for (const [name, value] of Object.entries(programEnv)) {
    if (value === undefined) {
      delete programEnv[name];
    }
  }
  const stderr = () => (existsSync(stderrFile) ? readFileSync(stderrFile, 'utf8') : '');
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
    // What the program (and its web processes) wrote on stderr so far.
    stderr,
    trace: () => startupTrace(stderr()),
    async stop() {
      await session.end();
      await driver.stop();
      await endLeftover(`${exitFile}.pid`, exitFile);
      if (!keepProfile) {
        await removeProfile(profile);
      }
    },
  };
}

// Whether the process runs; a zombie (ended, not yet reaped) does not.
function alive(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return false;
  }
  try {
    // the state follows the command name, which is in parentheses
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}

async function waitEnd(pid, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline && alive(pid)) {
    await sleep(100);
  }
}

// A launcher that outlived its session would hold the single-instance name
// and turn the next test's start into a hand-over: end it by its pid. Then
// wait for the script that records its exit status, so that it writes no
// file after the profile is removed.
async function endLeftover(pidFile, exitFile) {
  if (!existsSync(pidFile)) {
    return;
  }
  const [pid, scriptPid] = readFileSync(pidFile, 'utf8').trim().split(/\s+/).map(Number);
  const valid = (n) => Number.isInteger(n) && n > 1;
  if (valid(pid)) {
    for (const [signal, waitMs] of [
      [null, 3_000],
      ['SIGTERM', 5_000],
      ['SIGKILL', 5_000],
    ]) {
      if (existsSync(exitFile) || !alive(pid)) {
        break;
      }
      if (signal) {
        try {
          process.kill(pid, signal);
        } catch {
          break;
        }
      }
      await waitEnd(pid, waitMs);
    }
  }
  if (valid(scriptPid)) {
    await waitEnd(scriptPid, 5_000);
  }
}

// The processes started for a profile, which all have its home or its data
// folder in their environment (a test may start the program with the home of
// a shared Wine prefix): the program, its web processes, and Wine's programs
// and server. Answers [{ pid, prefix, wine }]: the Wine prefix each one names
// (or ''), and whether it is a process of Wine.
export function processesOf(profile) {
  const { HOME, XDG_DATA_HOME } = profileEnvironment(profile);
  const marks = [`HOME=${HOME}`, `XDG_DATA_HOME=${XDG_DATA_HOME}`];
  const found = [];
  for (const name of readdirSync('/proc')) {
    const pid = Number(name);
    if (!Number.isInteger(pid) || pid === process.pid) continue;
    let environment;
    let program;
    let comm;
    try {
      environment = readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0');
      program = readlinkSync(`/proc/${pid}/exe`);
      comm = readFileSync(`/proc/${pid}/comm`, 'latin1').trim();
    } catch {
      continue; // ended, or another account's
    }
    if (!marks.some((mark) => environment.includes(mark)) || !alive(pid)) continue;
    const prefix = environment.find((entry) => entry.startsWith('WINEPREFIX='))?.slice('WINEPREFIX='.length) ?? '';
    const wine = program.startsWith('/usr/lib/wine/') || comm.endsWith('.exe') || comm.startsWith('wineserver');
    found.push({ pid, prefix, wine });
  }
  return found;
}

const inside = (folder, file) => file === folder || file.startsWith(`${folder}${path.sep}`);

// Removes a profile after ending what was started for it: a Wine server lingers
// (the program starts it to stay for minutes) and writes into its prefix on its
// way out, and a late process would make the profile's folders again. The
// programs and server of a Wine prefix outside the profile (one a test file
// shares among its tests) are left to whoever made that prefix.
export async function removeProfile(profile) {
  const ours = (entry) => !entry.wine || entry.prefix === '' || inside(profile, entry.prefix);
  // A Wine program on its way in can bring a server up again: a few rounds.
  for (let round = 1; round <= 5; round += 1) {
    const left = processesOf(profile).filter(ours);
    if (left.length === 0) break;
    const prefixes = new Set(
      left
        .filter((entry) => entry.wine)
        .map((entry) => entry.prefix || path.join(profileEnvironment(profile).XDG_DATA_HOME, 'com.corvane.launcher', 'wineprefix')),
    );
    for (const prefix of prefixes) stopWineServer(prefix);
    for (const { pid } of left) {
      for (const [signal, waitMs] of [
        ['SIGTERM', 5_000],
        ['SIGKILL', 5_000],
      ]) {
        if (!alive(pid)) break;
        try {
          process.kill(pid, signal);
        } catch {
          break;
        }
        await waitEnd(pid, waitMs);
      }
    }
  }
  rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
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
    const tail = launcher.stderr().trimEnd().split('\n').slice(-20).join('\n');
    if (tail) {
      t.diagnostic(`the launcher's last error output:\n${tail}`);
    }
    throw error;
  } finally {
    try {
      await launcher.stop();
    } catch (error) {
      // a failure while cleaning up must not hide the test's own failure
      if (!failed) {
        // eslint-disable-next-line no-unsafe-finally -- only when the test itself passed
        throw error;
      }
      t.diagnostic(`stopping the launcher: ${error.message}`);
    }
  }
}
