// Folders, processes and Wine prefixes as the end-to-end tests look at them.
import { after } from 'node:test';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

// The files below a folder, relative to it ("/" between folders), sorted.
export function filesBelow(folder, prefix = '') {
  return readdirSync(path.join(folder, prefix), { withFileTypes: true })
    .flatMap((entry) => {
      const relative = path.join(prefix, entry.name);
      return entry.isDirectory() ? filesBelow(folder, relative) : [relative];
    })
    .sort();
}

// One Wine prefix for a test file, removed after its last test: making one
// takes a while, and the games' world it holds is not what those tests look at.
// Wine links the prefix's user folders (Documents) into the home it was made
// with, so the prefix comes with a home of its own that lives as long as it
// does: with a test's throw-away home, the next test's launcher would write
// the games' settings through those links into a removed profile. Start the
// launchers with wineEnvironment(prefix).
export function winePrefixForFile() {
  const folder = mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-wine-'));
  const prefix = path.join(folder, 'prefix');
  mkdirSync(prefix);
  mkdirSync(path.join(folder, 'home', 'Documents'), { recursive: true });
  after(() => removeWinePrefix(prefix));
  return prefix;
}

// The environment that runs the games' world of a prefix from winePrefixForFile.
export function wineEnvironment(prefix) {
  return { WINEPREFIX: prefix, HOME: path.join(path.dirname(prefix), 'home') };
}

// Ends the prefix's server and removes the prefix, with the home it came with.
export function removeWinePrefix(prefix) {
  stopWineServer(prefix);
  const home = path.join(path.dirname(prefix), 'home');
  const folder = existsSync(home) ? path.dirname(prefix) : prefix;
  rmSync(folder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}

// The prefix's Wine server lingers after its last program and writes into the
// prefix on its way out: end it, and wait until it has. The server keeps its
// socket and lock in a folder of the account's runtime folder named after the
// prefix's device and inode, and leaves that folder behind: remove it too.
export function stopWineServer(prefix) {
  const env = { ...process.env, WINEPREFIX: prefix };
  const folder = wineServerFolder(prefix);
  spawnSync('wineserver', ['-k'], { env, stdio: 'ignore', timeout: 30_000 });
  spawnSync('wineserver', ['-w'], { env, stdio: 'ignore', timeout: 30_000 });
  if (folder) rmSync(folder, { recursive: true, force: true });
}

// Where Wine keeps the server of a prefix: /run/user/<uid>/wine/server-<dev>-<inode>
// (hexadecimal). Answers null when the prefix does not exist.
export function wineServerFolder(prefix) {
  let status;
  try {
    status = statSync(prefix, { bigint: true });
  } catch {
    return null;
  }
  const name = `server-${status.dev.toString(16)}-${status.ino.toString(16)}`;
  return path.join('/run/user', String(process.getuid()), 'wine', name);
}

// Runs a program to its end outside WebDriver; answers { code, stderr } (code:
// the exit code, the signal's name, or a text when it was still running after
// timeoutMs or could not start).
export function runToEnd(command, args, { env, cwd, timeoutMs = 30_000 } = {}) {
  const child = spawn(command, args, { env, cwd, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => {
    stderr += text;
  });
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      resolve({ code: `still running after ${timeoutMs} ms`, stderr });
    }, timeoutMs);
    child.on('error', (error) => {
      clearTimeout(timer);
      resolve({ code: `not started: ${error.message}`, stderr });
    });
    child.on('close', (exitCode, signal) => {
      clearTimeout(timer);
      resolve({ code: exitCode ?? signal, stderr });
    });
  });
}
