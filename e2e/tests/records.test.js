// The install base folder moved from the disk to another file system (a
// small tmpfs) through the launcher settings of the real window: every file
// arrives byte for byte, the old trees go only once copied, and a copy that
// fills the other file system leaves the old trees whole and the stored base
// folder as it was.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { dataFolderOf, newProfile, removeProfile, withLauncher } from '../lib/launcher.js';
import { launcherSuite } from '../lib/suite.js';
import { clickText, frameShown, waitForDialog } from '../lib/ui.js';
import { chooseInFileChooser } from '../lib/chooser.js';
import { filesBelow } from '../lib/files.js';

const options = launcherSuite({ timeout: 300_000 });

// The tmpfs of each size that e2e/run.sh mounted for an ordinary account, which may not mount.
const PREPARED = { '16m': process.env.CORVANE_E2E_TMPFS_16M, '1m': process.env.CORVANE_E2E_TMPFS_1M };

// A tmpfs of `size` on a folder of its own, the prepared one or one mounted
// here; null with the reason when mounting is refused.
function mountTmpfs(size) {
  if (PREPARED[size]) {
    return { point: PREPARED[size], reason: '' };
  }
  const point = mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-tmpfs-'));
  const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', `size=${size},mode=0755`, 'corvane-e2e', point], { encoding: 'utf8' });
  if (mounted.status !== 0) {
    rmSync(point, { recursive: true, force: true });
    return { point: null, reason: (mounted.stderr || mounted.error?.message || `mount exited with ${mounted.status}`).trim() };
  }
  return { point, reason: '' };
}

// A prepared tmpfs stays mounted (run.sh unmounts it) and is only emptied.
function unmount(point) {
  if (Object.values(PREPARED).includes(point)) {
    for (const entry of readdirSync(point)) rmSync(path.join(point, entry), { recursive: true, force: true });
    return;
  }
  spawnSync('umount', [point], { stdio: 'ignore' });
  rmSync(point, { recursive: true, force: true });
}

// Writes a tree of files with random content under `base` and answers their contents by relative path.
function writeTree(base, files) {
  const contents = new Map();
  for (const [relative, size] of files) {
    const data = randomBytes(size);
    mkdirSync(path.dirname(path.join(base, relative)), { recursive: true });
    writeFileSync(path.join(base, relative), data);
    contents.set(relative, data);
  }
  return contents;
}

// The `games` and `package-cache` trees under `base` hold exactly these files, byte for byte.
function assertTree(base, contents) {
  const found = ['games', 'package-cache'].flatMap((folder) => filesBelow(base, folder)).sort();
  assert.deepEqual(found, [...contents.keys()].sort());
  for (const [relative, data] of contents) {
    assert.ok(readFileSync(path.join(base, relative)).equals(data), `${relative} differs`);
  }
}

// The games and the package cache of a launcher that has installed a game, as files of the default base folder.
function gameFiles(bigFileSize) {
  const files = [
    ['games/imr/release/game.exe', 300_000],
    ['games/imr/release/Data/terrain.mix', bigFileSize],
    ['games/imr/release/Data/paths.ini', 120],
    ['games/imr/release/Data/empty.txt', 0],
    ['games/fso/beta/game.exe', 70_000],
    ['package-cache/games/imr/1.0.0.0/core.zip', 200_000],
  ];
  for (let i = 0; i < 30; i += 1) files.push([`games/imr/release/Maps/map-${i}.map`, 1000 + i * 97]);
  return files;
}

async function moveBaseTo(session, folder) {
  await frameShown(session);
  await (await session.waitForElement('app-header .settings-button')).click();
  await clickText(session, 'app-launcher-settings-dialog button', 'folder');
  await chooseInFileChooser(session, folder);
  await session.waitFor(
    async () => (await session.execute(`return document.querySelector('app-launcher-settings-dialog input').value;`)) === folder,
    { what: 'the new folder shown' },
  );
  await clickText(session, 'app-launcher-settings-dialog button', 'OK');
}

const storedBase = (session) => session.execute(`return localStorage.getItem('gameInstallBasePath');`);

test('the install base moves to another file system with every file byte for byte', options, async (t) => {
  const { point, reason } = mountTmpfs('16m');
  if (point === null) {
    t.skip(`mounting a tmpfs was refused: ${reason}`);
    return;
  }
  const profile = newProfile();
  try {
    const dataFolder = dataFolderOf(profile);
    const contents = writeTree(dataFolder, gameFiles(2_000_000));
    await withLauncher(
      t,
      async ({ session }) => {
        await moveBaseTo(session, point);
        const saved = await waitForDialog(session, 'Settings saved', { timeoutMs: 120_000 });
        assert.equal(saved.message, 'Launcher settings saved successfully');
        assert.equal(await storedBase(session), point);
      },
      { profile, keepProfile: true },
    );

    assertTree(point, contents);
    assert.equal(existsSync(path.join(dataFolder, 'games')), false, 'the old games tree is gone');
    assert.equal(existsSync(path.join(dataFolder, 'package-cache')), false, 'the old package cache is gone');
  } finally {
    unmount(point);
    await removeProfile(profile);
  }
});

test('a move that fills the other file system leaves the old trees whole and the old base stored', options, async (t) => {
  const { point, reason } = mountTmpfs('1m');
  if (point === null) {
    t.skip(`mounting a tmpfs was refused: ${reason}`);
    return;
  }
  const profile = newProfile();
  try {
    const dataFolder = dataFolderOf(profile);
    // The games tree alone is larger than the tmpfs: its copy must fail part way.
    const contents = writeTree(dataFolder, gameFiles(3_000_000));
    await withLauncher(
      t,
      async ({ session }) => {
        await moveBaseTo(session, point);
        const failed = await waitForDialog(session, 'Failed to save settings', { timeoutMs: 120_000 });
        assert.match(failed.message, /^Failed to switch game install path: Error: Failed to move file '[^']+': failed to copy '/);
        assert.equal(await storedBase(session), null);
      },
      { profile, keepProfile: true },
    );

    assertTree(dataFolder, contents);
  } finally {
    unmount(point);
    await removeProfile(profile);
  }
});
