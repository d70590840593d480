// Starts the launcher for a WebDriver session (WebKitWebDriver attached to
// the running program through its inspector port), so a test owns the
// process and sees its exit code.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const launcherPath = process.env.CORVANE_LAUNCHER;

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A private data folder per launcher, unless a test shares one on purpose.
export function freshEnvironment(dataHome = mkdtempSync(join(tmpdir(), 'corvane-data-'))) {
  return { ...process.env, XDG_DATA_HOME: dataHome };
}

export function exitOf(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve({ code: child.exitCode, signal: child.signalCode });
  return new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
}

export async function startLauncher({ env = freshEnvironment(), args = [] } = {}) {
  const inspectorPort = await freePort();
  const child = spawn(launcherPath, ['--automation', ...args], {
    env: { ...env, CORVANE_TRACE_STARTUP: '1', WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` },
    stdio: ['ignore', 'inherit', 'pipe'],
  });
  // Start-up trace lines are kept for the tests; everything else passes through.
  const trace = [];
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => {
    for (const line of text.split('\n')) {
      if (line.startsWith('startup: ')) trace.push(line.slice('startup: '.length));
      else if (line) process.stderr.write(line + '\n');
    }
  });
  const driverPort = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${driverPort}`, `--target=127.0.0.1:${inspectorPort}`], {
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  const base = `http://127.0.0.1:${driverPort}`;
  const call = async (method, path, body) => {
    const response = await fetch(base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  };
  let session;
  for (let attempt = 0; attempt < 100 && !session; attempt += 1) {
    try {
      session = await call('POST', '/session', { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: launcherPath } } } });
    } catch (error) {
      if (attempt === 99) throw error;
      await sleep(200);
    }
  }
  const id = session.sessionId;
  const launcher = {
    child,
    driver,
    trace,
    env,
    call: (method, path, body) => call(method, `/session/${id}${path}`, body),
    // Runs `body` (an async function's body) in the page and returns its value.
    async run(body, ...args) {
      return launcher.call('POST', '/execute/async', {
        script: `const done = arguments[arguments.length - 1]; (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1)).then((value) => done({ value }), (error) => done({ error: String(error && error.message || error) }));`,
        args,
      });
    },
    async stop() {
      driver.kill();
      if (child.exitCode === null) child.kill();
      await exitOf(child);
    },
  };
  return launcher;
}

// Top-level X windows whose title is exactly `title`.
export function windowsTitled(title) {
  try {
    const out = execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { encoding: 'utf8' });
    return out.split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

export function windowSize(id) {
  const out = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
  return {
    width: Number(/Width: (\d+)/.exec(out)[1]),
    height: Number(/Height: (\d+)/.exec(out)[1]),
  };
}

export async function waitFor(predicate, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting');
    await sleep(100);
  }
}
