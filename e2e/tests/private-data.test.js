// What the launcher keeps for the user is the user's alone, whatever their
// umask: after a start that makes the launcher's own Wine prefix and an
// install, no other account can read its local storage (the web view's data
// folders), installed-games.json, the package cache or the Wine registry.
// The profile's own folders are opened as a home's usually are, so that only
// the launcher's folders and files can keep others out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, lstatSync } from 'node:fs';
import path from 'node:path';
import { dataFolderOf, newProfile, profileEnvironment, removeProfile, winePrefixOf, withLauncher } from '../lib/launcher.js';
import { launcherSuite } from '../lib/suite.js';
import { service } from '../lib/service.js';
import { clickText, openDialog, openGame } from '../lib/ui.js';
import { filesBelow } from '../lib/files.js';

const options = launcherSuite({ timeout: 900_000 });

// Whether another account may read `file`: every folder from the root down
// lets it through and the file lets it read. The account's own group (a user
// private group) counts as the account's; any other group as others.
function readableByOthers(file) {
  const pieces = path.resolve(file).split(path.sep).filter(Boolean);
  const chain = [];
  let current = path.sep;
  for (let i = 0; i <= pieces.length; i += 1) {
    if (i > 0) current = path.join(current, pieces[i - 1]);
    const info = lstatSync(current);
    const last = i === pieces.length;
    const want = last ? (info.isDirectory() ? 0o5 : 0o4) : 0o1;
    const others = info.mode & 0o7;
    const group = info.gid === process.getgid() ? 0 : (info.mode >> 3) & 0o7;
    chain.push(`${current} ${(info.mode & 0o7777).toString(8)}`);
    if ((others & want) !== want && (group & want) !== want) return null;
  }
  return chain.join(', ');
}

for (const mask of [0o002, 0o022]) {
  test(`under umask ${mask.toString(8).padStart(3, '0')}, the launcher's data is not readable by other accounts`, options, async (t) => {
    await service.setCurrentVersions({ 'imr/release': '1.0.0.0' });
    const profile = newProfile();
    const { HOME, XDG_DATA_HOME } = profileEnvironment(profile);
    const dataFolder = dataFolderOf(profile);
    const prefix = winePrefixOf(profile);
    // Folders as mkdir makes them under this umask: others may pass.
    for (const folder of [profile, HOME, XDG_DATA_HOME]) chmodSync(folder, 0o777 & ~mask);
    const previous = process.umask(mask);
    try {
      await withLauncher(
        t,
        async ({ session }) => {
          await openGame(session, 'Iron Meridian');
          await clickText(session, 'app-games-page button', 'Install');
          let shown = null;
          await session.waitFor(
            async () => {
              shown = await openDialog(session);
              return shown !== null && ['Install complete', 'Install failed'].includes(shown.title);
            },
            { what: 'the install to end', timeoutMs: 600_000 },
          );
          assert.equal(shown.title, 'Install complete', JSON.stringify(shown));
          await clickText(session, 'app-install-completed-dialog button', 'OK');
          // The page keeps its settings in local storage.
          await session.execute(`localStorage.setItem('corvane-e2e-private', 'mine');`);
        },
        { profile, keepProfile: true, env: { WINEPREFIX: undefined, CORVANE_WINE_WARM_UP: '1' } },
      );
      process.umask(previous);
      // The Wine server writes the registry out when it ends.
      spawnSync('wineserver', ['-w'], { env: { ...process.env, WINEPREFIX: prefix }, stdio: 'ignore', timeout: 60_000 });

      const below = (folder) =>
        existsSync(path.join(dataFolder, folder)) ? filesBelow(dataFolder, folder).map((file) => path.join(dataFolder, file)) : [];
      const kept = {
        'local storage': below('webview'),
        'the installed-games record': [path.join(dataFolder, 'installed-games.json')],
        'the package cache': below('package-cache'),
        'the Wine registry': ['user.reg', 'userdef.reg', 'system.reg'].map((file) => path.join(prefix, file)),
      };
      for (const [what, files] of Object.entries(kept)) {
        assert.ok(files.length > 0 && files.every((file) => existsSync(file)), `${what}: ${files.join(', ')}`);
        for (const file of files) {
          assert.equal(readableByOthers(file), null, `${what}: others may read ${file}`);
        }
      }
    } finally {
      process.umask(previous);
      await removeProfile(profile);
    }
  });
}
