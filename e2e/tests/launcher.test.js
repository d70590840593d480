// The launcher in its real window: start, the embedded page, a command call
// from the page, a package download from the local community service with its
// progress events, a second start handing over, and closing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { closeSync, existsSync, ftruncateSync, openSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launcherProgram, withLauncher } from '../lib/launcher.js';
import { launcherSuite } from '../lib/suite.js';
import { runToEnd } from '../lib/files.js';
import { saveScreenshot } from '../lib/artifacts.js';
import { invoke, pageReady } from '../lib/page.js';
import { service } from '../lib/service.js';
import { focusRootWindow, focusedWindowName, shownWindowsTitled, toolAvailable, windowsTitled } from '../lib/x11.js';

const PRODUCT = 'Corvane Launcher';
const options = launcherSuite({ timeout: 180_000 });

// The first version's data.zip of Iron Meridian as the service serves it.
function servedDataZip() {
  const fixtures = JSON.parse(readFileSync(service.info().fixtures, 'utf8'));
  const [first] = fixtures.games.find((g) => g.id === 'imr').versions;
  return readFileSync(first.packages.find((p) => p.name === 'data.zip').file);
}

const FOCUS_REQUESTED = 'focus requested for window main';
const countOf = (lines, wanted) => lines.filter((line) => line === wanted).length;

test('the window opens at 980 x 720 with the product title and shows the embedded page', options, async (t) => {
  await withLauncher(t, async ({ session }) => {
    await pageReady(session);
    assert.match(await session.url(), /^corvane:\/\/localhost\//);
    await session.waitForElement('app-root');
    assert.equal((await session.windowHandles()).length, 1, 'one window');
    const rect = await session.windowRect();
    assert.deepEqual([rect.width, rect.height], [980, 720]);
    const shown = await session.waitFor(
      async () => {
        const windows = await shownWindowsTitled(PRODUCT);
        return windows.length > 0 && windows;
      },
      { what: `an X window titled "${PRODUCT}"` },
    );
    assert.deepEqual(
      shown.map((w) => [w.width, w.height]),
      [[980, 720]],
      `one X window titled "${PRODUCT}" at 980x720`,
    );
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
    const expected = servedDataZip();
    // Slow enough that the 35 ms event spacing yields several events.
    await service.scenario({ route: 'get-package', mode: 'throttle', chunkBytes: 64 * 1024, intervalMs: 40, match: { name: 'data.zip' } });
    const destination = path.join(profile, 'home', 'cache', 'games', 'imr', '1.0.0.0', 'data.zip');
    const outcome = await session.executeAsync(
      `
      const [args, done] = arguments;
      const bridge = window.__CORVANE_BRIDGE__;
      const events = [];
      bridge.listen('download-progress', (e) => events.push(e.payload)).then((stop) =>
        bridge.invoke('download_package', args).then(
          (value) => { stop(); done({ value, events }); },
          (error) => { stop(); done({ error: String(error), events }); }));`,
      [
        {
          apiUrl: `${info.urls.launcherApi}/apis/launcher/1/get-package`,
          name: 'data.zip',
          category: 'games',
          subcategory: 'imr',
          version: '1.0.0.0',
          bearertoken: '',
          destination,
        },
      ],
      120_000,
    );
    assert.equal(outcome.error, undefined);
    assert.equal(outcome.value, null);
    assert.deepEqual(readFileSync(destination), expected);
    assert.ok(outcome.events.length >= 3, `progress events: ${outcome.events.length}`);
    const progress = outcome.events.map((e) => e.progress);
    assert.deepEqual(
      progress,
      [...progress].sort((a, b) => a - b),
      'progress only grows',
    );
    // An event only follows a written chunk, so the count never passes the file's size;
    // the last chunk is reported only when 35 ms had passed since the event before it.
    assert.ok(progress.at(-1) <= expected.length, 'no count past the end');
    for (const event of outcome.events) {
      assert.deepEqual(Object.keys(event).sort(), ['package', 'progress', 'version']);
      assert.equal(event.package, 'data.zip');
      assert.equal(event.version, '1.0.0.0');
    }
    // The page fetches game icons on the same route meanwhile: pick the package's request.
    const requests = (await service.requests({ route: 'get-package' })).filter((r) => r.body.includes('data.zip'));
    assert.equal(requests.length, 1);
    const [request] = requests;
    assert.equal(request.body, 'data={"category":"games","name":"data.zip","subcategory":"imr","version":"1.0.0.0"}');
    assert.equal(request.authorization, 'empty');
    assert.match(request.contentType, /^application\/x-www-form-urlencoded/);
  });
});

test('a package download that grows past its announced size, or leaves HTTPS, is refused and can be tried again', options, async (t) => {
  await withLauncher(t, async ({ session, profile }) => {
    await pageReady(session);
    const info = service.info();
    const expected = servedDataZip();
    const destination = path.join(profile, 'home', 'cache', 'games', 'imr', '1.0.0.0', 'data.zip');
    const download = () =>
      session.executeAsync(
        `
      const [args, done] = arguments;
      window.__CORVANE_BRIDGE__.invoke('download_package', args).then(
        (value) => done({ value }), (error) => done({ error: String(error) }));`,
        [
          {
            apiUrl: `${info.urls.launcherApi}/apis/launcher/1/get-package`,
            name: 'data.zip',
            category: 'games',
            subcategory: 'imr',
            version: '1.0.0.0',
            bearertoken: '',
            destination,
            expectedSize: expected.length,
          },
        ],
        120_000,
      );
    const cases = [
      [
        { mode: 'oversized', extraBytes: 10 * 1024 * 1024 },
        /^Download refused: the server announced \d+ bytes for data\.zip, more than its expected size of \d+ bytes$/,
      ],
      [{ mode: 'oversized', announce: false }, /^Download stopped: data\.zip grew past its expected size of \d+ bytes/],
      [
        { mode: 'redirect' },
        /^Failed to send request: error following redirect for url \(.*\): a redirect that leaves HTTPS is not followed/,
      ],
    ];
    for (const [scenario, error] of cases) {
      await service.scenario({ route: 'get-package', times: 1, match: { name: 'data.zip' }, ...scenario });
      const outcome = await download();
      assert.match(String(outcome.error), error, JSON.stringify(scenario));
      assert.equal(existsSync(destination), false, `${scenario.mode}: no file is left`);
    }
    const again = await download();
    assert.equal(again.error, undefined);
    assert.deepEqual(readFileSync(destination), expected);
  });
});

test(
  'a second start hands over to the running launcher, which takes the focus; the second exits 0 without a window',
  options,
  async (t) => {
    await withLauncher(t, async ({ session, env, trace }) => {
      await pageReady(session);
      await session.waitFor(async () => (await shownWindowsTitled(PRODUCT)).length === 1, { what: 'the launcher window on screen' });
      const canCheckFocus = await toolAvailable('xdotool');
      if (!canCheckFocus) {
        t.diagnostic('xdotool is missing: the focus is not checked');
      }
      const windowsBefore = (await windowsTitled(PRODUCT)).length;
      for (const args of [[], ['--some-flag', 'file.txt']]) {
        const what = `second start with [${args.join(' ')}]`;
        if (canCheckFocus) {
          await focusRootWindow();
        }
        const focusBefore = countOf(trace(), FOCUS_REQUESTED);
        const second = await runToEnd(launcherProgram(), args, { env, cwd: os.tmpdir() });
        assert.equal(second.code, 0, what);
        // The second process stops right after the single-instance service.
        assert.match(second.stderr, /service initialised: single-instance/, what);
        assert.doesNotMatch(second.stderr, /service initialised: updater|window main created/, what);
        assert.equal((await session.windowHandles()).length, 1, what);
        assert.equal((await windowsTitled(PRODUCT)).length, windowsBefore, `${what}: no further launcher window`);
        assert.equal((await shownWindowsTitled(PRODUCT)).length, 1, what);
        await session.waitFor(() => countOf(trace(), FOCUS_REQUESTED) > focusBefore, {
          what: `${what}: the running launcher to present its window`,
        });
        if (canCheckFocus) {
          await session.waitFor(async () => (await focusedWindowName()) === PRODUCT, { what: 'the launcher window to take the focus' });
        }
      }
    });
  },
);

test('closing the window ends the program with exit code 0, also while a slow task runs', options, async (t) => {
  await withLauncher(t, async ({ session, profile, exitStatus }) => {
    await pageReady(session);
    // A large sparse file keeps a checksum busy for a while.
    const big = path.join(profile, 'big.bin');
    const fd = openSync(big, 'w');
    ftruncateSync(fd, 8 * 1024 * 1024 * 1024);
    closeSync(fd);
    await session.execute(`window.__CORVANE_BRIDGE__.invoke('get_file_checksum', { filePath: arguments[0] }); return true;`, [big]);
    await session.command('DELETE', '/window').catch(() => {});
    // Ended by itself (a signal would give 128 + its number), without waiting for the task.
    assert.equal(await exitStatus(15_000), 0);
  });
});
