// The install pipeline against packages as the games' world makes them: names
// whose folders differ from the manifest only in letter case, and a zip whose
// names hold "\" between folders (the service's "world-case" scenario). On
// Windows they are the same files; the launcher must install, verify, patch,
// and delete them as Windows would. Also: a dependency package that
// fails its check is never run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, renameSync } from 'node:fs';
import path from 'node:path';
import { dataFolderOf, gameCopyInHome, newProfile, removeProfile, withLauncher } from '../lib/launcher.js';
import { launcherSuite } from '../lib/suite.js';
import { fixtureTree, service } from '../lib/service.js';
import { clickText, importGame, installGame, openGame, updateGame, waitForDialog, waitForText, waitForUpdateFrom } from '../lib/ui.js';
import { filesBelow, wineEnvironment, winePrefixForFile } from '../lib/files.js';

const options = launcherSuite({ timeout: 900_000 });

const winePrefix = winePrefixForFile();

// Folders of the tree that hold two entries differing only in letter case:
// Windows has one name there, so an install must not make two.
function caseTwins(folder) {
  const twins = [];
  const walk = (relative) => {
    const entries = readdirSync(path.join(folder, relative), { withFileTypes: true });
    const seen = new Map();
    for (const entry of entries) {
      const key = entry.name.toUpperCase();
      if (seen.has(key)) twins.push(`${relative}/${seen.get(key)} and ${entry.name}`);
      seen.set(key, entry.name);
      if (entry.isDirectory()) walk(path.join(relative, entry.name));
    }
  };
  walk('.');
  return twins;
}

// Every file of the fixture version lies in the folder under a name that
// differs at most in letter case, byte for byte, and nothing else does.
function assertInstalledAsOnWindows(installFolder, tree) {
  assert.deepEqual(caseTwins(installFolder), []);
  const installed = new Map(
    filesBelow(installFolder)
      .filter((file) => file.toLowerCase() !== 'data/paths.ini')
      .map((file) => [file.toLowerCase(), file]),
  );
  const expected = filesBelow(tree);
  assert.deepEqual([...installed.keys()].sort(), expected.map((file) => file.toLowerCase()).sort());
  for (const file of expected) {
    const actual = installed.get(file.toLowerCase());
    assert.ok(readFileSync(path.join(installFolder, actual)).equals(readFileSync(path.join(tree, file))), `${actual} differs`);
  }
}

test(
  'packages that store names in another letter case, and a zip with "\\" in its names, install and update as on Windows',
  options,
  async (t) => {
    await service.scenario({ service: 'launcherApi', route: '*', mode: 'world-case' });
    await service.setCurrentVersions({ 'imr/release': '1.0.0.0' });
    const profile = newProfile();
    const installFolder = path.join(dataFolderOf(profile), 'games', 'imr', 'release');
    const env = { ...wineEnvironment(winePrefix) };
    try {
      await withLauncher(
        t,
        async ({ session }) => {
          await openGame(session, 'Iron Meridian');
          await installGame(session);
          // The package stored "data/..." and "data/maps/...": the files are there under those names.
          assert.ok(existsSync(path.join(installFolder, 'data', 'maps', 'island.map')));
          assertInstalledAsOnWindows(installFolder, fixtureTree('imr', '1.0.0.0'));

          // The update's core package is a zip holding "DATA\new.txt"; its MIX patch
          // package stores "data/terrain.mix.patch"; "Data/old.txt" is removed.
          await service.setCurrentVersions({ 'imr/release': '1.1.0.0' });
          await updateGame(session, { timeoutMs: 300_000 });
          assertInstalledAsOnWindows(installFolder, fixtureTree('imr', '1.1.0.0'));
          assert.equal(existsSync(path.join(installFolder, 'data', 'old.txt')), false);
          assert.ok(existsSync(path.join(installFolder, 'data', 'new.txt')), 'the zip\'s "DATA\\" joined the installed folder');
          const served = (await service.requests({ route: 'get-package' })).filter((request) => request.scenario === 'world-case');
          assert.ok(served.some((request) => request.body.includes('core-1.1.0.0.zip')));
        },
        { profile, env },
      );
    } finally {
      await removeProfile(profile);
    }
  },
);

test('an installation whose folders differ from the manifests in letter case is imported at its version', options, async (t) => {
  const profile = newProfile();
  // Version 1.0.0.0 as Windows may hold it: "data/maps/..." where the manifests say "Data/Maps/...".
  const folder = gameCopyInHome(profile, 'imr', '1.0.0.0', 'Iron Meridian');
  renameSync(path.join(folder, 'Data'), path.join(folder, 'data'));
  renameSync(path.join(folder, 'data', 'Maps'), path.join(folder, 'data', 'maps'));
  try {
    await withLauncher(
      t,
      async ({ session }) => {
        await openGame(session, 'Iron Meridian');
        await importGame(session, path.join(folder, 'game.exe'));
        // Identified as 1.0.0.0 (not recorded at 0.0.0.0), so the catalogue's 1.1.0.0 is offered.
        await waitForUpdateFrom(session, '1.0.0.0');
        // paths.ini went into the existing "data" folder, not a second "Data".
        assert.deepEqual(caseTwins(folder), []);
        assert.ok(existsSync(path.join(folder, 'data', 'paths.ini')));
      },
      { profile, env: wineEnvironment(winePrefix) },
    );
  } finally {
    await removeProfile(profile);
  }
});

test('a dependency package of the wrong size is refused and its installer never runs', options, async (t) => {
  await service.setCurrentVersions({ 'imr/release': '1.0.0.0' });
  // The dependency package arrives one byte shorter than its details report.
  await service.scenario({ route: 'get-package', mode: 'wrongsize', match: { name: 'corvane-runtime.zip' } });
  const profile = newProfile();
  const installerRuns = path.join(profile, 'installer-runs.txt');
  const env = { ...wineEnvironment(winePrefix), CORVANE_FIXTURE_INSTALLER_MARKER: `Z:${installerRuns.replaceAll('/', '\\')}` };
  try {
    await withLauncher(
      t,
      async ({ session }) => {
        await openGame(session, 'Iron Meridian');
        await clickText(session, 'app-games-page button', 'Install');
        const failed = await waitForDialog(session, 'Install failed', { timeoutMs: 400_000 });
        assert.match(failed.message, /corvane-runtime\.zip/);
        await clickText(session, 'app-message-dialog button', 'OK');
        assert.equal(existsSync(installerRuns), false, 'the installer never ran');
        const dependencies = path.join(dataFolderOf(profile), 'dependencies');
        assert.equal(existsSync(path.join(dependencies, 'corvane-runtime', 'setup.exe')), false);
        await waitForText(session, 'app-games-page button', 'Install');
      },
      { profile, env },
    );
  } finally {
    await removeProfile(profile);
  }
});
