// The launcher in its real window: start, the embedded page, a command call
// from the page, a package download from the local community service with its
// progress events, a second start, and closing.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launcherMissing, launcherProgram, withLauncher } from '../lib/launcher.js';
import { saveScreenshot } from '../lib/artifacts.js';
import { service } from '../lib/service.js';
import { focusRootWindow, focusedWindowName, toolAvailable, windowsTitled } from '../lib/x11.js';

const PRODUCT = 'Corvane Launcher';
const missing = launcherMissing();
const options = { skip: missing || false, timeout: 180_000 };

beforeEach(async () => {
  if (!missing) {
    await service.reset();
  }
});

// The embedded page has loaded and the bridge is there.
async function pageReady(session) {
  await session.waitFor(async () => (await session.url()).startsWith('corvane:'), { what: 'the embedded page' });
  await session.waitFor(() => session.execute('return document.readyState === "complete" && !!window.__CORVANE_BRIDGE__;'),
    { what: 'the page bridge' });
}

// Calls a command through the page bridge; answers { value } or { error }.
function invoke(session, command, args, timeoutMs = 60_000) {
  return session.executeAsync(`
    const [command, args, done] = arguments;
    window.__CORVANE_BRIDGE__.invoke(command, args).then(
      (value) => done({ value: value === undefined ? null : value }),
      (error) => done({ error: String(error) }));`, [command, args], timeoutMs);
}

test('the window opens at 980 x 720 with the product title and shows the embedded page', options, async (t) => {
  await withLauncher(t, async ({ session }) => {
    await pageReady(session);
    assert.match(await session.url(), /^corvane:/);
    await session.waitForElement('app-root');
    assert.equal((await session.windowHandles()).length, 1, 'one window');
    const rect = await session.windowRect();
    assert.deepEqual([rect.width, rect.height], [980, 720]);
    const windows = await windowsTitled(PRODUCT);
    assert.ok(windows.some((w) => w.width === 980 && w.height === 720), `an X window titled "${PRODUCT}" at 980x720`);
    await saveScreenshot(session, 'window-start');
  });
});

test('a command called from the page answers: the checksum of a file the test made', options, async (t) => {
  await withLauncher(t, async ({ session, profile }) => {
    await pageReady(session);
    const file = path.join(profile, 'home', 'checksum-me.bin');
    const content = Buffer.from('Corvane end-to-end checksum \u00e9\n'.repeat(1000));
    writeFileSync(file, content);
    const answer = await invoke(session, 'get_file_checksum', { filePath: file });
    assert.deepEqual(answer, { value: createHash('sha256').update(content).digest('hex') });
    const failure = await invoke(session, 'get_file_checksum', { filePath: path.join(profile, 'missing.bin') });
    assert.equal(typeof failure.error, 'string', 'a missing file rejects with an error text');
  });
});

test('a package download from the local service writes the file and reports progress', options, async (t) => {
  await withLauncher(t, async ({ session, profile }) => {
    await pageReady(session);
    const info = service.info();
    const fixtures = JSON.parse(readFileSync(info.fixtures, 'utf8'));
    const expected = readFileSync(fixtures.games.find((g) => g.id === 'imr').versions[0].packages
      .find((p) => p.name === 'data.zip').file);
    // Slow enough that the 35 ms event spacing yields several events.
    await service.scenario({ route: 'get-package', mode: 'throttle', chunkBytes: 64 * 1024, intervalMs: 40, match: { name: 'data.zip' } });
    const destination = path.join(profile, 'home', 'cache', 'games', 'imr', '1.0.0.0', 'data.zip');
    const outcome = await session.executeAsync(`
      const [args, done] = arguments;
      const bridge = window.__CORVANE_BRIDGE__;
      const events = [];
      bridge.listen('download-progress', (e) => events.push(e.payload)).then((stop) =>
        bridge.invoke('download_package', args).then(
          (value) => { stop(); done({ value, events }); },
          (error) => { stop(); done({ error: String(error), events }); }));`, [{
      apiUrl: `${info.urls.launcherApi}/apis/launcher/1/get-package`,
      name: 'data.zip',
      category: 'games',
      subcategory: 'imr',
      version: '1.0.0.0',
      bearertoken: '',
      destination,
    }], 120_000);
    assert.equal(outcome.error, undefined);
    assert.equal(outcome.value, null);
    assert.deepEqual(readFileSync(destination), expected);
    assert.ok(outcome.events.length >= 3, `progress events: ${outcome.events.length}`);
    const progress = outcome.events.map((e) => e.progress);
    assert.deepEqual(progress, [...progress].sort((a, b) => a - b), 'progress only grows');
    // An event only follows a written chunk, so the count never passes the file's size;
    // the last chunk is reported only when 35 ms had passed since the event before it.
    assert.ok(progress.at(-1) <= expected.length, 'no count past the end');
    for (const event of outcome.events) {
      assert.deepEqual(Object.keys(event).sort(), ['package', 'progress', 'version']);
      assert.equal(event.package, 'data.zip');
      assert.equal(event.version, '1.0.0.0');
    }
    const [request] = await service.requests({ route: 'get-package' });
    assert.equal(request.body, 'data={"category":"games","name":"data.zip","subcategory":"imr","version":"1.0.0.0"}');
    assert.equal(request.authorization, 'empty');
    assert.match(request.contentType, /^application\/x-www-form-urlencoded/);
  });
});

test('a second start hands over to the running launcher, which takes the focus', options, async (t) => {
  await withLauncher(t, async ({ session, env }) => {
    await pageReady(session);
    const canCheckFocus = await toolAvailable('xdotool');
    if (canCheckFocus) {
      await focusRootWindow();
    } else {
      t.diagnostic('xdotool is missing: the focus is not checked');
    }
    const windowsBefore = (await windowsTitled(PRODUCT)).length;
    const second = spawn(launcherProgram(), [], { env, stdio: 'ignore' });
    const code = await new Promise((resolve) => {
      const timer = setTimeout(() => {
        second.kill('SIGKILL');
        resolve('still running after 30 s');
      }, 30_000);
      second.on('exit', (exitCode, signal) => {
        clearTimeout(timer);
        resolve(exitCode ?? signal);
      });
    });
    assert.equal(code, 0);
    assert.equal((await session.windowHandles()).length, 1);
    assert.equal((await windowsTitled(PRODUCT)).length, windowsBefore, 'no further launcher window');
    if (canCheckFocus) {
      await session.waitFor(async () => (await focusedWindowName()) === PRODUCT, { what: 'the launcher window to take the focus' });
    }
  });
});

test('closing the window ends the program with exit code 0', options, async (t) => {
  await withLauncher(t, async ({ session, exitStatus }) => {
    await pageReady(session);
    await session.command('DELETE', '/window').catch(() => {});
    assert.equal(await exitStatus(30_000), 0);
  });
});
