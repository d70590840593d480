// A user short of space moves the launcher's data folder to another disk and
// links it back: the launcher makes its games' world where the link leads
// (its Win32 helper and its Wine prefix there) and the page's Wine calls
// work. A folder on the way there that other accounts may write is still
// refused: the launcher says why, and nothing of Wine's is made there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, lstatSync, mkdirSync, mkdtempSync, rmSync, symlinkSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { dataFolderOf, newProfile, removeProfile, withLauncher } from '../lib/launcher.js';
import { launcherSuite } from '../lib/suite.js';
import { invoke, pageReady } from '../lib/page.js';

const options = launcherSuite({ timeout: 900_000 });

const cases = [
  {
    // As `mv` leaves the launcher's own folder (0700) on a disk whose folders
    // were made under the account's umask (002: writable by its own group).
    name: 'linked to a private folder elsewhere',
    otherDiskMode: 0o775,
    refusal: null,
  },
  {
    name: 'linked into a folder that other accounts may write',
    otherDiskMode: 0o777,
    refusal: (otherDisk) => `${otherDisk} is writable by other users; remove their write access (chmod o-w ${otherDisk})`,
  },
];

for (const { name, otherDiskMode, refusal } of cases) {
  test(`a data folder ${name}`, options, async (t) => {
    const profile = newProfile();
    const elsewhere = mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-other-disk-'));
    const otherDisk = path.join(elsewhere, 'games');
    const moved = path.join(otherDisk, 'com.corvane.launcher');
    try {
      mkdirSync(moved, { recursive: true });
      chmodSync(moved, 0o700);
      chmodSync(otherDisk, otherDiskMode);
      symlinkSync(moved, dataFolderOf(profile));
      let output = '';
      await withLauncher(
        t,
        async ({ session, stderr }) => {
          await pageReady(session);
          // In the Wine order after the start's own set-up of the games' world;
          // without the world it answers no sizes.
          const sizes = await invoke(session, 'get_screen_resolutions', {}, 600_000);
          output = stderr();
          if (refusal) {
            assert.deepEqual(sizes, { value: [] });
          } else {
            assert.ok(Array.isArray(sizes.value) && sizes.value.length > 0, JSON.stringify(sizes));
          }
        },
        { profile, keepProfile: true, env: { WINEPREFIX: undefined, CORVANE_WINE_WARM_UP: '1' } },
      );
      assert.ok(lstatSync(dataFolderOf(profile)).isSymbolicLink(), 'the link stays a link');
      const notReady = output.split('\n').filter((line) => line.startsWith("the games' world is not ready"));
      if (refusal) {
        const helperFolder = path.join(dataFolderOf(profile), 'win32');
        assert.deepEqual(notReady, [
          "the games' world is not ready: the games' world cannot be reached: " +
            `the launcher's Win32 helper is not run from ${helperFolder}: ${refusal(otherDisk)}`,
        ]);
        assert.equal(existsSync(path.join(moved, 'win32')), false);
        assert.equal(existsSync(path.join(moved, 'wineprefix')), false);
      } else {
        assert.deepEqual(notReady, []);
        assert.ok(existsSync(path.join(moved, 'win32', 'corvane-win32-helper.exe')), 'the helper where the link leads');
        assert.ok(existsSync(path.join(moved, 'wineprefix', '.corvane-ready')), 'the Wine prefix where the link leads');
      }
    } finally {
      await removeProfile(profile);
      rmSync(elsewhere, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    }
  });
}
