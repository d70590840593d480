import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { closeSync, ftruncateSync, mkdirSync, mkdtempSync, openSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { exitOf, freshEnvironment, launcherPath, startLauncher, waitFor, windowSize, windowsTitled } from './launcher_session.mjs';

const artifacts = process.env.CORVANE_ARTIFACTS ?? join(tmpdir(), 'corvane-test-artifacts');
let launcher;

before(async () => {
  launcher = await startLauncher();
  await waitFor(() => windowsTitled('Corvane Launcher').length === 1);
});

after(async () => {
  if (launcher) await launcher.stop();
});

test('one window titled "Corvane Launcher" of 980 x 720', async () => {
  const windows = windowsTitled('Corvane Launcher');
  assert.equal(windows.length, 1);
  assert.deepEqual(windowSize(windows[0]), { width: 980, height: 720 });
  assert.match(await launcher.call('GET', '/url'), /^corvane:\/\/localhost\//);
});

test('the themed document shows with its bundled fonts and asks no outside host', async () => {
  const result = await launcher.run(`
    for (let i = 0; i < 400 && !document.querySelector('mat-toolbar'); i += 1) await new Promise((r) => setTimeout(r, 25));
    await document.fonts.ready;
    const statuses = async (font) => (await document.fonts.load(font)).map((face) => face.status);
    return {
      roboto: await statuses('400 16px Roboto'),
      icons: await statuses('24px "Material Icons"'),
      requested: performance.getEntriesByType('resource').map((entry) => entry.name),
      background: getComputedStyle(document.body).backgroundColor,
    };
  `);
  const { roboto, icons, requested, background } = result.value;
  assert.ok(roboto.length > 0 && roboto.every((s) => s === 'loaded'), JSON.stringify(roboto));
  assert.ok(icons.length > 0 && icons.every((s) => s === 'loaded'), JSON.stringify(icons));
  assert.deepEqual(requested.filter((url) => !url.startsWith('corvane://localhost/')), []);
  assert.equal(background, 'rgb(48, 48, 48)');
  const png = Buffer.from(await launcher.call('GET', '/screenshot'), 'base64');
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, 'launcher-window.png'), png);
});

test('answers reach the page as data, byte for byte', async () => {
  const name = 'he said "hi" </script><script>window.pwned=1</script> \u2028\u2029 \'x\' \\ ${1}';
  const result = await launcher.run(
    `try { await window.__CORVANE_BRIDGE__.invoke(args[0], {}); return 'resolved'; } catch (error) { return { error, pwned: window.pwned === 1 }; }`,
    name,
  );
  assert.deepEqual(result.value, { error: `command ${name} not found`, pwned: false });
});

test('argument errors and results come back through the bridge', async () => {
  const missing = await launcher.run(`try { await window.__CORVANE_BRIDGE__.invoke('ping_server', {}); } catch (e) { return e; }`);
  assert.equal(missing.value, 'invalid args `ip` for command `ping_server`: command ping_server missing required key ip');
  const sizes = await launcher.run(`return await window.__CORVANE_BRIDGE__.invoke('get_folder_size', { path: '/nonexistent-folder' });`);
  assert.equal(sizes.value, 0);
});

test('navigation away from the app is refused', async () => {
  await launcher.run(`window.location.href = 'http://127.0.0.1:9/elsewhere'; return true;`);
  await new Promise((resolve) => setTimeout(resolve, 1000));
  assert.match(await launcher.call('GET', '/url'), /^corvane:\/\/localhost\//);
});

test('services start in order, the single instance first', () => {
  const services = launcher.trace.filter((line) => line.startsWith('service initialised: '));
  assert.deepEqual(services.map((line) => line.slice('service initialised: '.length)), [
    'single-instance', 'updater', 'dialog', 'fs', 'shell',
  ]);
  assert.ok(launcher.trace.indexOf('context built') < launcher.trace.indexOf('service initialised: single-instance'));
});

test('a second start hands over and exits 0 without a window', async () => {
  for (const args of [[], ['--some-flag', 'file.txt']]) {
    const focusBefore = launcher.trace.filter((line) => line === 'focus requested for window main').length;
    const second = spawn(launcherPath, args, {
      env: { ...launcher.env, CORVANE_TRACE_STARTUP: '1' },
      cwd: tmpdir(),
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let secondTrace = '';
    second.stderr.on('data', (text) => { secondTrace += text; });
    const timer = setTimeout(() => second.kill('SIGKILL'), 10000);
    const { code } = await exitOf(second);
    clearTimeout(timer);
    assert.equal(code, 0);
    assert.equal(windowsTitled('Corvane Launcher').length, 1);
    // The second process stops right after the single-instance service.
    assert.match(secondTrace, /service initialised: single-instance/);
    assert.doesNotMatch(secondTrace, /service initialised: updater|window main created/);
    await waitFor(() => launcher.trace.filter((line) => line === 'focus requested for window main').length > focusBefore);
  }
});

test('closing the window ends the process with 0 while a slow task runs', async () => {
  // A large sparse file keeps a checksum busy for a while.
  const big = join(mkdtempSync(join(tmpdir(), 'corvane-big-')), 'big.bin');
  const fd = openSync(big, 'w');
  ftruncateSync(fd, 8 * 1024 * 1024 * 1024);
  closeSync(fd);
  await launcher.run(`window.__CORVANE_BRIDGE__.invoke('get_file_checksum', { filePath: args[0] }); return true;`, big);
  await launcher.call('DELETE', '/window').catch(() => {});
  const timer = setTimeout(() => launcher.child.kill('SIGKILL'), 15000);
  const { code, signal } = await exitOf(launcher.child);
  clearTimeout(timer);
  assert.equal(signal, null);
  assert.equal(code, 0);
});

test('local storage survives a restart of the program', async () => {
  const env = freshEnvironment();
  const first = await startLauncher({ env });
  await first.run(`localStorage.setItem('corvane-test', 'kept \u2028 value'); return true;`);
  await first.call('DELETE', '/window').catch(() => {});
  assert.equal((await exitOf(first.child)).code, 0);
  first.driver.kill();
  const second = await startLauncher({ env });
  try {
    const stored = await second.run(`return localStorage.getItem('corvane-test');`);
    assert.equal(stored.value, 'kept \u2028 value');
  } finally {
    await second.stop();
  }
});

test('without a session bus the launcher still starts', async () => {
  const env = freshEnvironment();
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const alone = spawn(launcherPath, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let errors = '';
  alone.stderr.on('data', (text) => { errors += text; });
  try {
    await waitFor(() => windowsTitled('Corvane Launcher').length === 1);
    assert.match(errors, /no session bus/);
  } finally {
    alone.kill();
    await exitOf(alone);
  }
});
