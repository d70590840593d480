// The launcher's window and embedded page: the themed document with its
// bundled fonts, the bridge carrying answers as data, navigation kept in the
// app, the order of the start-up services, local storage across a restart,
// and a start without a session bus.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { closeSync, ftruncateSync, mkdirSync, openSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { newProfile, removeProfile, withLauncher } from '../lib/launcher.js';
import { launcherSuite } from '../lib/suite.js';
import { saveScreenshot } from '../lib/artifacts.js';
import { invoke, pageReady } from '../lib/page.js';
import { shownWindowsTitled } from '../lib/x11.js';
import { serviceInfo } from '../lib/service.js';

const PRODUCT = 'Corvane Launcher';
const APP_URL = /^corvane:\/\/localhost\//;
const options = launcherSuite({ timeout: 180_000 });

test('the themed document shows with its bundled fonts and asks only the community services', options, async (t) => {
  await withLauncher(t, async ({ session }) => {
    await pageReady(session);
    const { roboto, icons, requested, background } = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      (async () => {
        for (let i = 0; i < 400 && !document.querySelector('mat-toolbar'); i += 1) await new Promise((r) => setTimeout(r, 25));
        await document.fonts.ready;
        const statuses = async (font) => (await document.fonts.load(font)).map((face) => face.status);
        const result = {
          roboto: await statuses('400 16px Roboto'),
          icons: await statuses('24px "Material Icons"'),
          requested: performance.getEntriesByType('resource').map((entry) => entry.name),
          background: getComputedStyle(document.body).backgroundColor,
        };
        // Let a frame be painted with the loaded fonts before the screenshot.
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        return result;
      })().then(done, (error) => done({ error: String(error) }));`);
    assert.ok(roboto?.length > 0 && roboto.every((s) => s === 'loaded'), JSON.stringify(roboto));
    assert.ok(icons?.length > 0 && icons.every((s) => s === 'loaded'), JSON.stringify(icons));
    // The page itself comes from the program; only the community's services are asked for data.
    const services = Object.values(serviceInfo().urls).map((url) => `${url}/`);
    const outside = requested.filter((url) => !url.startsWith('corvane://localhost/') && !services.some((s) => url.startsWith(s)));
    assert.deepEqual(outside, []);
    assert.equal(background, 'rgb(48, 48, 48)');
    await saveScreenshot(session, 'themed-document');
  });
});

test('answers reach the page as data, byte for byte', options, async (t) => {
  await withLauncher(t, async ({ session }) => {
    await pageReady(session);
    const name = 'he said "hi" </script><script>window.pwned=1</script> \u2028\u2029 \'x\' \\ ${1}';
    assert.deepEqual(await invoke(session, name, {}), { error: `command ${name} not found` });
    assert.equal(await session.execute('return window.pwned === 1;'), false);
  });
});

test('argument errors and results come back through the bridge', options, async (t) => {
  await withLauncher(t, async ({ session }) => {
    await pageReady(session);
    assert.deepEqual(await invoke(session, 'ping_server', {}), {
      error: 'invalid args `ip` for command `ping_server`: command ping_server missing required key ip',
    });
    assert.deepEqual(await invoke(session, 'get_folder_size', { path: '/nonexistent-folder' }), { value: 0 });
  });
});

test('navigation away from the app is refused', options, async (t) => {
  await withLauncher(t, async ({ session }) => {
    await pageReady(session);
    await session.execute(`window.location.href = 'http://127.0.0.1:9/elsewhere'; return true;`);
    // Nothing to wait for when the navigation is refused: give it time to happen.
    await sleep(1000);
    assert.match(await session.url(), APP_URL);
  });
});

test('services start in order, the single instance first', options, async (t) => {
  await withLauncher(t, async ({ session, trace }) => {
    await pageReady(session);
    const steps = trace();
    const services = steps.filter((step) => step.startsWith('service initialised: '));
    assert.deepEqual(
      services.map((step) => step.slice('service initialised: '.length)),
      ['single-instance', 'updater', 'dialog', 'fs', 'shell'],
    );
    assert.ok(steps.includes('context built'), JSON.stringify(steps));
    assert.ok(steps.indexOf('context built') < steps.indexOf('service initialised: single-instance'), JSON.stringify(steps));
  });
});

test('local storage survives a restart of the program', options, async (t) => {
  const profile = newProfile();
  const value = 'kept \u2028 value';
  try {
    await withLauncher(
      t,
      async ({ session, exitStatus }) => {
        await pageReady(session);
        await session.execute(`localStorage.setItem('corvane-test', arguments[0]); return true;`, [value]);
        await session.command('DELETE', '/window').catch(() => {});
        assert.equal(await exitStatus(30_000), 0);
      },
      { profile, keepProfile: true },
    );
    await withLauncher(
      t,
      async ({ session }) => {
        await pageReady(session);
        assert.equal(await session.execute(`return localStorage.getItem('corvane-test');`), value);
      },
      { profile, keepProfile: true },
    );
  } finally {
    await removeProfile(profile);
  }
});

test('without a session bus the launcher still starts and says so', options, async (t) => {
  await withLauncher(
    t,
    async ({ session, stderr }) => {
      await session.waitFor(async () => (await shownWindowsTitled(PRODUCT)).length === 1, { what: 'the launcher window on screen' });
      await pageReady(session);
      assert.match(stderr(), /no session bus/);
    },
    { env: { DBUS_SESSION_BUS_ADDRESS: undefined } },
  );
});

test('a long synchronous command holds later calls; a long asynchronous one does not', options, async (t) => {
  const profile = newProfile();
  // An xdg-open stand-in that takes 1.5 s keeps open_path (synchronous) busy.
  const stubs = path.join(profile, 'stubs');
  mkdirSync(stubs, { recursive: true });
  writeFileSync(path.join(stubs, 'xdg-open'), '#!/bin/sh\nsleep 1.5\nexit 0\n', { mode: 0o755 });
  // A large sparse file keeps a checksum (asynchronous) busy for a while.
  const big = path.join(profile, 'big.bin');
  const fd = openSync(big, 'w');
  ftruncateSync(fd, 2 * 1024 * 1024 * 1024);
  closeSync(fd);
  try {
    await withLauncher(
      t,
      async ({ session }) => {
        await pageReady(session);
        const order = (first, second) =>
          session.executeAsync(
            `
        const [first, second, done] = arguments;
        const bridge = window.__CORVANE_BRIDGE__;
        const seen = [];
        const note = (label) => () => seen.push(label);
        const a = bridge.invoke(first.command, first.args).then(note('long'), note('long'));
        // Sent once the first call has left the page.
        const b = new Promise((r) => setTimeout(r, 100)).then(() =>
          bridge.invoke(second.command, second.args).then(note('short'), note('short')));
        Promise.all([a, b]).then(() => done(seen));`,
            [first, second],
            120_000,
          );
        const short = { command: 'get_folder_size', args: { path: '/nonexistent-folder' } };
        assert.deepEqual(await order({ command: 'open_path', args: { path: '/tmp' } }, short), ['long', 'short']);
        assert.deepEqual(await order({ command: 'get_file_checksum', args: { filePath: big } }, short), ['short', 'long']);
      },
      { profile, keepProfile: true, env: { PATH: `${stubs}:${process.env.PATH}` } },
    );
  } finally {
    await removeProfile(profile);
  }
});
