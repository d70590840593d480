// The platform services through the real page bridge of the real window:
// granted calls work, refused ones answer with their text and change nothing.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { freshEnvironment, startLauncher, waitFor, windowsTitled } from '../shell/launcher_session.mjs';

const dataHome = mkdtempSync(join(tmpdir(), 'corvane-data-'));
const scratch = mkdtempSync(join(tmpdir(), 'corvane-platform-'));
let launcher;

before(async () => {
  launcher = await startLauncher({ env: freshEnvironment(dataHome) });
  await waitFor(() => windowsTitled('Corvane Launcher').length === 1);
});

after(async () => {
  if (launcher) await launcher.stop();
});

// Calls service.operation in the page; answers {value} or {error}.
async function platformCall(service, operation, args) {
  const result = await launcher.run(
    `try { return { value: await window.__CORVANE_BRIDGE__.call(args[0], args[1], args[2]) }; } catch (error) { return { error }; }`,
    service,
    operation,
    args,
  );
  return result.value;
}

test('path: the local-data folder, joins and parents', async () => {
  assert.deepEqual(await platformCall('path', 'resolve_directory', { directory: 'AppLocalData' }), {
    value: join(dataHome, 'com.corvane.launcher'),
  });
  assert.deepEqual(await platformCall('path', 'join', { parts: ['/base', 'games\\cvf', 'live'] }), {
    value: '/base/games/cvf/live',
  });
  assert.deepEqual(await platformCall('path', 'dirname', { path: '/base/games/game.exe' }), { value: '/base/games' });
});

test('fs: granted operations work anywhere on the disk', async () => {
  const file = join(scratch, 'Data', 'paths.ini');
  assert.deepEqual(await platformCall('fs', 'mkdir', { path: join(scratch, 'Data'), recursive: true }), { value: null });
  assert.deepEqual(await platformCall('fs', 'write_file', { path: file, data: '[paths]\n' }), { value: null });
  assert.equal(readFileSync(file, 'utf8'), '[paths]\n');
  assert.deepEqual(await platformCall('fs', 'read_text_file', { path: file }), { value: '[paths]\n' });
  assert.deepEqual(await platformCall('fs', 'exists', { path: file }), { value: true });
  const stat = await platformCall('fs', 'stat', { path: file });
  assert.equal(stat.value.size, 8);
  assert.equal(typeof stat.value.dev, 'number');
});

test('refused operations and programs answer with their text and have no effect', async () => {
  const victim = join(scratch, 'precious.txt');
  writeFileSync(victim, 'keep');
  const marker = join(scratch, 'marker');
  const cases = [
    ['fs', 'read_file', { path: victim }, 'fs.read_file not allowed'],
    ['fs', 'write_text_file', { path: victim, data: 'gone' }, 'fs.write_text_file not allowed'],
    ['shell', 'kill', { pid: 1 }, 'shell.kill not allowed'],
    ['shell', 'execute', { program: 'sh', args: ['-c', `touch ${marker}`] }, 'program not allowed: sh'],
    ['shell', 'spawn', { program: 'touch', args: [marker] }, 'program not allowed: touch'],
    ['menu', 'new', {}, 'menu.new not allowed'],
  ];
  for (const [service, operation, args, error] of cases)
    assert.deepEqual(await platformCall(service, operation, args), { error }, `${service}.${operation}`);
  assert.equal(readFileSync(victim, 'utf8'), 'keep');
  assert.equal(existsSync(marker), false);
});

test('window: the monitor that holds the window, in physical pixels', async () => {
  const { value } = await platformCall('window', 'current_monitor', {});
  assert.ok(value.size.width > 0 && value.size.height > 0, JSON.stringify(value));
  assert.equal(value.scaleFactor, 1);
});

test('event: listening to the download progress is granted', async () => {
  const { value } = await platformCall('event', 'listen', { event: 'download-progress' });
  assert.ok(value !== undefined);
});
