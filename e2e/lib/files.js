// Folders, processes and Wine prefixes as the end-to-end tests look at them.
import { after } from 'node:test';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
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
export function winePrefixForFile() {
  const prefix = mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-wine-'));
  after(() => removeWinePrefix(prefix));
  return prefix;
}

export function removeWinePrefix(prefix) {
  stopWineServer(prefix);
  rmSync(prefix, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}

// The prefix's Wine server lingers after its last program and writes into the
// prefix on its way out: end it, and wait until it has.
export function stopWineServer(prefix) {
  const env = { ...process.env, WINEPREFIX: prefix };
  spawnSync('wineserver', ['-k'], { env, stdio: 'ignore', timeout: 30_000 });
  spawnSync('wineserver', ['-w'], { env, stdio: 'ignore', timeout: 30_000 });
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
