import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFile, rm } from 'node:fs/promises';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { temporaryDir } from './support/helpers.js';
import { request } from './support/client.js';

const MAIN = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'src', 'main.js');
const dirs = [];
const started = [];

// A service still on its way in or out writes into its state folder: each
// one has ended before the folders go.
after(async () => {
  for (const pid of started) {
    for (const [signal, waitMs] of [
      ['SIGTERM', 10_000],
      ['SIGKILL', 10_000],
    ]) {
      try {
        process.kill(pid, signal);
      } catch {
        break; // already gone
      }
      const end = Date.now() + waitMs;
      while (alive(pid) && Date.now() < end) await sleep(100);
      if (!alive(pid)) break;
    }
  }
  for (const dir of dirs) {
    await rm(dir, { recursive: true, force: true });
  }
});

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

async function waitUntil(condition, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (await condition()) {
      return;
    }
    await sleep(100);
  }
  assert.fail(`timed out waiting for ${what}`);
}

async function stateDir() {
  const dir = await temporaryDir('process');
  dirs.push(dir);
  return dir;
}

// Resolves with the first line on standard output, or the exit code.
function firstLine(child) {
  return new Promise((resolve) => {
    let out = '';
    let err = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('\n')) {
        resolve({ line: JSON.parse(out.slice(0, out.indexOf('\n'))), err });
      }
    });
    child.stderr.on('data', (chunk) => {
      err += chunk;
    });
    child.on('exit', (code) => resolve({ code, err }));
  });
}

test('prints a ready line, and stops when standard input closes (--watch-stdin)', async () => {
  const dir = await stateDir();
  const child = spawn(process.execPath, [MAIN, '--state-dir', dir, '--port-base', '0', '--watch-stdin'], {
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  started.push(child.pid);
  const { line, code, err } = await firstLine(child);
  assert.ok(line, `the service ended (exit code ${code}) before its ready line: ${err}`);
  assert.equal(line.event, 'ready');
  assert.equal(line.caFile, path.join(dir, 'ca.pem'));
  assert.equal(line.updaterPublicKeyFile, path.join(dir, 'updater', 'minisign.pub'));
  assert.deepEqual(JSON.parse(await readFile(path.join(dir, 'service.json'), 'utf8')).ports, line.ports);
  const health = await request(`${line.controlUrl}/health`);
  assert.deepEqual(health.json(), { ok: true });

  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  child.stdin.end();
  assert.equal(await exited, 0);
});

test('stops by itself when the process that started it goes away', async () => {
  const dir = await stateDir();
  // A shell starts the service in the background, reports its pid, and is then killed.
  const parent = spawn(
    'sh',
    ['-c', `"${process.execPath}" "${MAIN}" --state-dir "${dir}" --port-base 0 >/dev/null 2>&1 & echo $!; exec sleep 120`],
    { stdio: ['ignore', 'pipe', 'ignore'] },
  );
  const pid = await new Promise((resolve) => parent.stdout.once('data', (d) => resolve(Number(String(d).trim()))));
  started.push(pid);
  // Making the fixtures takes long on a busy machine: wait for the service to
  // be up or gone, with a limit that only catches a hang.
  await waitUntil(
    async () => {
      if (!alive(pid)) return true;
      try {
        JSON.parse(await readFile(path.join(dir, 'service.json'), 'utf8'));
        return true;
      } catch {
        return false;
      }
    },
    600_000,
    'the service to start',
  );
  assert.ok(alive(pid), 'the service ended before it was up');
  parent.kill('SIGKILL');
  await waitUntil(() => !alive(pid), 10_000, 'the service to stop');
});

test('a port that is taken ends the start with a clear message', async () => {
  const blocker = net.createServer();
  await new Promise((resolve) => blocker.listen(0, '127.0.0.1', resolve));
  const taken = blocker.address().port;
  try {
    const dir = await stateDir();
    // control port = base; make the base the taken port
    const child = spawn(process.execPath, [MAIN, '--state-dir', dir, '--port-base', String(taken)], { stdio: ['ignore', 'pipe', 'pipe'] });
    started.push(child.pid);
    const outcome = await firstLine(child);
    assert.equal(outcome.code, 1);
    assert.match(outcome.err, /cannot listen: .*EADDRINUSE/);
  } finally {
    blocker.close();
  }
});

test('bad options are refused with the usage text', async () => {
  const child = spawn(process.execPath, [MAIN, '--port-base', 'many'], { stdio: ['ignore', 'pipe', 'pipe'] });
  started.push(child.pid);
  const outcome = await firstLine(child);
  assert.equal(outcome.code, 2);
  assert.match(outcome.err, /port base must be/);
  assert.match(outcome.err, /usage:/);
});
