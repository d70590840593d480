// A small W3C WebDriver client over fetch, for WebKitWebDriver: start the
// driver on a free loopback port, open a session on a WebKitGTK program, and
// the handful of commands the tests use.
import { spawn } from 'node:child_process';
import net from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const DEFAULT_TIMEOUT_MS = 30_000;

export class WebDriverError extends Error {
  constructor(command, status, error, message) {
    super(`${command}: ${error ?? `HTTP ${status}`}${message ? `: ${message}` : ''}`);
    this.status = status;
    this.error = error;
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function call(baseUrl, method, path, body, timeoutMs = DEFAULT_TIMEOUT_MS) {
  let response;
  try {
    response = await fetch(`${baseUrl}${path}`, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
  } catch (error) {
    const cause = error.cause ? ` (${error.cause.code ?? error.cause.message ?? error.cause})` : '';
    throw new WebDriverError(`${method} ${path}`, 0, 'no answer from the driver', `${error.message}${cause}`);
  }
  const text = await response.text();
  let payload;
  try {
    payload = text ? JSON.parse(text) : null;
  } catch {
    throw new WebDriverError(`${method} ${path}`, response.status, null, `not JSON: ${text.slice(0, 200)}`);
  }
  if (!response.ok) {
    throw new WebDriverError(`${method} ${path}`, response.status, payload?.value?.error, payload?.value?.message);
  }
  return payload?.value;
}

export class Driver {
  // env: the environment of the driver, which the program it starts inherits.
  static async start({ env = process.env, program = 'WebKitWebDriver', log } = {}) {
    const port = await freePort();
    const child = spawn(program, [`--port=${port}`, '--host=local'], {
      env,
      stdio: ['ignore', log ? 'pipe' : 'ignore', log ? 'pipe' : 'ignore'],
    });
    if (log) {
      child.stdout.on('data', (chunk) => log(String(chunk)));
      child.stderr.on('data', (chunk) => log(String(chunk)));
    }
    const driver = new Driver(child, `http://127.0.0.1:${port}`);
    const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    const deadline = Date.now() + DEFAULT_TIMEOUT_MS;
    while (Date.now() < deadline) {
      const early = await Promise.race([exited, sleep(100).then(() => null)]);
      if (early) {
        throw new Error(`${program} ended before it was ready (code ${early.code}, signal ${early.signal})`);
      }
      try {
        const status = await call(driver.url, 'GET', '/status', undefined, 2_000);
        if (status?.ready !== false) {
          return driver;
        }
      } catch {
        // not listening yet
      }
    }
    await driver.stop();
    throw new Error(`${program} did not answer on port ${port} within ${DEFAULT_TIMEOUT_MS} ms`);
  }

  constructor(child, url) {
    this.child = child;
    this.url = url;
  }

  // capabilities: the W3C "capabilities" object ({ alwaysMatch: {...} }).
  async newSession(capabilities, timeoutMs = 60_000) {
    const value = await call(this.url, 'POST', '/session', { capabilities }, timeoutMs);
    return new Session(this.url, value.sessionId, value.capabilities);
  }

  async stop() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) {
      return;
    }
    const exited = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.kill('SIGTERM');
    const ended = await Promise.race([exited.then(() => true), sleep(5_000).then(() => false)]);
    if (!ended) {
      this.child.kill('SIGKILL');
      await exited;
    }
  }
}

export class Element {
  constructor(session, id) {
    this.session = session;
    this.id = id;
  }

  command(method, suffix = '', body) {
    return this.session.command(method, `/element/${this.id}${suffix}`, body);
  }

  text() {
    return this.command('GET', '/text');
  }

  attribute(name) {
    return this.command('GET', `/attribute/${encodeURIComponent(name)}`);
  }

  property(name) {
    return this.command('GET', `/property/${encodeURIComponent(name)}`);
  }

  displayed() {
    return this.command('GET', '/displayed');
  }

  enabled() {
    return this.command('GET', '/enabled');
  }

  click() {
    return this.command('POST', '/click', {});
  }

  clear() {
    return this.command('POST', '/clear', {});
  }

  sendKeys(text) {
    return this.command('POST', '/value', { text });
  }

  async screenshot() {
    return Buffer.from(await this.command('GET', '/screenshot'), 'base64');
  }

  toJSON() {
    return { [ELEMENT]: this.id };
  }
}

export class Session {
  constructor(driverUrl, id, capabilities) {
    this.driverUrl = driverUrl;
    this.id = id;
    this.capabilities = capabilities;
  }

  command(method, path, body, timeoutMs) {
    return call(this.driverUrl, method, `/session/${this.id}${path}`, body, timeoutMs);
  }

  wrap(value) {
    if (Array.isArray(value)) {
      return value.map((v) => this.wrap(v));
    }
    if (value && typeof value === 'object' && typeof value[ELEMENT] === 'string') {
      return new Element(this, value[ELEMENT]);
    }
    return value;
  }

  title() {
    return this.command('GET', '/title');
  }

  url() {
    return this.command('GET', '/url');
  }

  navigate(url) {
    return this.command('POST', '/url', { url });
  }

  windowHandles() {
    return this.command('GET', '/window/handles');
  }

  windowRect() {
    return this.command('GET', '/window/rect');
  }

  setWindowRect(rect) {
    return this.command('POST', '/window/rect', rect);
  }

  async find(css) {
    return this.wrap(await this.command('POST', '/element', { using: 'css selector', value: css }));
  }

  async findAll(css) {
    return this.wrap(await this.command('POST', '/elements', { using: 'css selector', value: css }));
  }

  // Runs a function body in the page; arguments may include elements.
  async execute(script, args = []) {
    return this.wrap(await this.command('POST', '/execute/sync', { script, args }));
  }

  // The last argument the script receives is the callback that ends it.
  async executeAsync(script, args = [], timeoutMs = DEFAULT_TIMEOUT_MS) {
    await this.command('POST', '/timeouts', { script: timeoutMs });
    return this.wrap(await this.command('POST', '/execute/async', { script, args }, timeoutMs + 5_000));
  }

  async screenshot(timeoutMs = DEFAULT_TIMEOUT_MS) {
    return Buffer.from(await this.command('GET', '/screenshot', undefined, timeoutMs), 'base64');
  }

  // Polls `probe` until it answers a truthy value; answers that value.
  async waitFor(probe, { timeoutMs = DEFAULT_TIMEOUT_MS, intervalMs = 100, what = 'a condition' } = {}) {
    const deadline = Date.now() + timeoutMs;
    let lastError;
    while (Date.now() < deadline) {
      try {
        const value = await probe();
        if (value) {
          return value;
        }
      } catch (error) {
        lastError = error;
      }
      await sleep(intervalMs);
    }
    throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}${lastError ? ` (last error: ${lastError.message})` : ''}`);
  }

  waitForElement(css, options = {}) {
    return this.waitFor(async () => (await this.findAll(css))[0], { what: `element ${css}`, ...options });
  }

  async end() {
    try {
      await this.command('DELETE', '', undefined, 15_000);
    } catch {
      // the program may already be gone (a test that closes the window)
    }
  }
}
