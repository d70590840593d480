// Install work one at a time, and the record of what is installed, in the
// real window against the local community service: an "Update" clicked while
// an uninstall runs starts nothing, and an install whose channel the
// catalogue drops meanwhile (a sign-out) is recorded all the same; an
// uninstall that fails part way, or a record on disk that cannot be read,
// loses no install. Each test waits on events of its own (a named pipe the
// launcher reads, a request the service holds, a dialog shown), so nothing
// depends on how fast it runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, cpSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { dataFolderOf, newProfile, removeProfile, withLauncher } from '../lib/launcher.js';
import { launcherSuite } from '../lib/suite.js';
import { fixtureTree, service } from '../lib/service.js';
import { saveScreenshot } from '../lib/artifacts.js';
import { clearKeyringToken, keyringToken } from '../lib/keyring.js';
import {
  clickAt,
  clickText,
  KEY,
  openAccountMenu,
  openGame,
  openManage,
  pressKey,
  signedIn,
  textsOf,
  waitForDialog,
  waitForText,
  waitGone,
} from '../lib/ui.js';
import { filesBelow, wineEnvironment, winePrefixForFile } from '../lib/files.js';

const options = launcherSuite({ timeout: 600_000 });

const winePrefix = winePrefixForFile();

// The installed-games record as the launcher keeps it on disk.
function recordOnDisk(dataFolder) {
  return JSON.parse(readFileSync(path.join(dataFolder, 'installed-games.json'), 'utf8')).installedGames;
}

// Package requests of the install pipeline (manifests and packages), not icons.
async function packageRequests() {
  return (await service.requests({ route: 'get-package' })).filter((request) => !request.body.includes('.ico'));
}

// The record's entry for Iron Meridian's release channel installed at 1.0.0.0.
const INSTALLED_ENTRY = { gameId: 'imr', channelId: 'release', version: '1.0.0.0', gameName: 'Iron Meridian', channelName: 'Release' };

// Iron Meridian 1.0.0.0 as the launcher installed it into the profile's
// default install base, without its paths.ini, and recorded; answers its
// install folder. The catalogue offers 1.1.0.0 unless a test says otherwise,
// so "Update" is shown.
function placeInstall(dataFolder) {
  const installFolder = path.join(dataFolder, 'games', 'imr', 'release');
  cpSync(fixtureTree('imr', '1.0.0.0'), installFolder, { recursive: true });
  mkdirSync(path.join(installFolder, 'Data'), { recursive: true });
  writeFileSync(path.join(dataFolder, 'installed-games.json'), JSON.stringify({ revision: 1, installedGames: [INSTALLED_ENTRY] }));
  return installFolder;
}

const PATHS_INI = '[paths]\nRegBase=Corvane\nRegClient=games\\imr-release\nFileBase=Corvane\nFileClient=games\\imr-release\n';

test('an "Update" clicked while an uninstall runs starts nothing, and the uninstall ends with nothing installed', options, async (t) => {
  const profile = newProfile();
  const dataFolder = dataFolderOf(profile);
  const installFolder = placeInstall(dataFolder);
  // paths.ini as a named pipe: the uninstall reads it first and waits there until the test writes it.
  const pathsIni = path.join(installFolder, 'Data', 'paths.ini');
  const made = spawnSync('mkfifo', [pathsIni], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  let released = null;
  let written = false;
  try {
    await withLauncher(
      t,
      async ({ session }) => {
        await openGame(session, 'Iron Meridian');
        await waitForText(session, 'app-games-page button', 'Update');

        await clickText(session, 'app-games-page button', /Manage$/);
        await clickText(session, '.mat-mdc-menu-panel button', /Uninstall$/);
        await waitForDialog(session, 'Uninstall game');
        await clickText(session, 'app-confirm-dialog button', 'OK');
        await waitGone(session, 'app-confirm-dialog');

        // The uninstall waits on paths.ini: "Update" is still shown, and inactive.
        await session.waitFor(() => session.execute(`return document.querySelector('app-games-page .update-button')?.disabled === true;`), {
          what: '"Update" inactive while the uninstall runs',
        });
        const [update] = await session.findAll('app-games-page .update-button');
        await update.click().catch(() => undefined);
        await saveScreenshot(session, 'update-during-uninstall');

        released = writeFile(pathsIni, PATHS_INI).then(() => {
          written = true;
        });
        await waitForDialog(session, 'Uninstall complete', { timeoutMs: 300_000 });
        await released;
        await clickText(session, 'app-message-dialog button', 'OK');
        await waitForText(session, 'app-games-page button', 'Install');

        assert.equal(existsSync(installFolder), false);
        assert.deepEqual(recordOnDisk(dataFolder), []);
        assert.deepEqual(JSON.parse(await session.execute(`return localStorage.getItem('installedGames');`)), []);
        assert.deepEqual(await packageRequests(), [], 'no update ran');
      },
      { profile, env: wineEnvironment(winePrefix) },
    );
  } finally {
    // A writer the launcher never read from waits for a reader: be that reader once.
    if (released !== null && !written) {
      spawnSync('timeout', ['10', 'cat', pathsIni], { stdio: 'ignore' });
      await released.catch(() => undefined);
    }
    await removeProfile(profile);
  }
});

test('an install whose channel a sign-out hides meanwhile is recorded, and stays installed', options, async (t) => {
  const profile = newProfile();
  const dataFolder = dataFolderOf(profile);
  try {
    await withLauncher(
      t,
      async ({ session }) => {
        await signedIn(session, 'demo', 'corvane-demo');
        await openGame(session, 'Cobalt Vale Front');

        // The channel only a signed-in user sees.
        await clickText(session, 'app-games-page mat-select', /Release|Testing/);
        await clickText(session, 'mat-option', 'Testing');
        // The install's first manifest download waits until the catalogue has been loaded again without the
        // channel (a download gives up after 60 s without data: that bounds the sign-out, it paces nothing).
        await service.scenario({
          service: 'launcherApi',
          route: 'get-package',
          mode: 'hold',
          times: 1,
          match: { name: 'manifest.xml', subcategory: 'cvf' },
        });
        await clickText(session, 'app-games-page button', 'Install');
        await session.waitFor(async () => (await packageRequests()).some((request) => request.status === 'held'), {
          what: 'the install asking for its manifest',
          timeoutMs: 60_000,
        });

        // Signed out, the catalogue is loaded again and no longer lists "Testing".
        await clickText(session, 'app-install-dialog button', 'Hide');
        await waitGone(session, 'app-install-dialog');
        await openAccountMenu(session);
        await clickText(session, '.mat-mdc-menu-panel button', /Log Out$/);
        await session.waitFor(() => keyringToken() === null, { what: 'signed out' });
        await waitGone(session, 'app-games-page mat-select', { timeoutMs: 60_000 });

        assert.equal(await service.release(), 1);
        await waitForDialog(session, 'Install complete', { timeoutMs: 400_000 });
        await clickText(session, 'app-install-completed-dialog button', 'OK');

        const recorded = (entries) => entries.filter((entry) => entry.gameId === 'cvf').map((entry) => entry.channelId);
        assert.deepEqual(recorded(recordOnDisk(dataFolder)), ['testing']);
        assert.deepEqual(recorded(JSON.parse(await session.execute(`return localStorage.getItem('installedGames');`))), ['testing']);
        // The page offers the installed channel as one the service no longer lists.
        await clickText(session, 'app-games-page mat-select', /Release|Testing/);
        await clickText(session, 'mat-option', 'Testing');
        await waitForText(session, 'app-games-page .leftover-note span', 'This game version was not found on the server.');
        await saveScreenshot(session, 'installed-channel-hidden-by-sign-out');
      },
      { profile, env: wineEnvironment(winePrefix) },
    );
  } finally {
    await service.release();
    clearKeyringToken();
    await removeProfile(profile);
  }
});

// The games page shows the channel as installed: "Update" and "Manage", no "Install" or "Import".
async function assertShownInstalled(session) {
  await waitForText(session, 'app-games-page .update-button', 'Update');
  await waitForText(session, 'app-games-page .manage-trigger', /Manage$/);
  assert.deepEqual(await textsOf(session, 'app-games-page .install-button, app-games-page .import-button'), []);
}

// The install is recorded in local storage and in its copy on disk.
async function assertRecorded(session, dataFolder) {
  const recorded = (entries) => entries.filter((entry) => entry.gameId === 'imr').map(({ channelId, version }) => ({ channelId, version }));
  const expected = [{ channelId: 'release', version: '1.0.0.0' }];
  assert.deepEqual(recorded(recordOnDisk(dataFolder)), expected);
  assert.deepEqual(recorded(JSON.parse(await session.execute(`return localStorage.getItem('installedGames');`))), expected);
}

test(
  'an uninstall that fails part way keeps the install recorded and shown, however its failure is closed, and at the next start',
  options,
  async (t) => {
    const profile = newProfile();
    const dataFolder = dataFolderOf(profile);
    const installFolder = placeInstall(dataFolder);
    const data = path.join(installFolder, 'Data');
    writeFileSync(path.join(data, 'paths.ini'), PATHS_INI);
    // A folder the account may not change: its files cannot be removed.
    chmodSync(data, 0o555);
    try {
      await withLauncher(
        t,
        async ({ session }) => {
          await openGame(session, 'Iron Meridian');
          await assertShownInstalled(session);

          // Each way of closing the failure that is not "Remove broken install".
          const closings = [
            ['Cancel', () => clickText(session, 'app-uninstall-failed-dialog button', 'Cancel')],
            ['Escape', () => pressKey(session, KEY.escape)],
            ['a click beside the dialog', () => clickAt(session, 5, 5)],
          ];
          for (const [closing, close] of closings) {
            await openManage(session, 'Uninstall');
            await waitForDialog(session, 'Uninstall game');
            await clickText(session, 'app-confirm-dialog button', 'OK');
            const failed = await waitForDialog(session, 'Uninstall failed', { timeoutMs: 120_000 });
            assert.match(failed.message, /^Error: Failed to uninstall Iron Meridian: .*Permission denied/, closing);
            await waitForText(session, 'app-uninstall-failed-dialog button', 'Remove broken install');
            await saveScreenshot(session, `uninstall-failed-before-${closing.replaceAll(' ', '-')}`);
            await close();
            await waitGone(session, 'app-uninstall-failed-dialog');
            await assertShownInstalled(session);
            await assertRecorded(session, dataFolder);
          }
          assert.ok(existsSync(path.join(data, 'paths.ini')), 'the files that could not go are still there');

          // The catalogue loaded again keeps it too.
          const catalogueLoads = async () => (await service.requests({ route: 'get-applications' })).length;
          const loadsBefore = await catalogueLoads();
          await openManage(session, 'Check for Updates');
          await session.waitFor(async () => (await catalogueLoads()) > loadsBefore, { what: 'the catalogue asked for again' });
          await waitGone(session, 'app-games-page app-loading-overlay', { timeoutMs: 60_000 });
          await assertShownInstalled(session);
          await assertRecorded(session, dataFolder);
        },
        { profile, keepProfile: true, env: wineEnvironment(winePrefix) },
      );

      // A removal that had taken paths.ini with it: the next uninstall stops before removing anything.
      chmodSync(data, 0o755);
      rmSync(path.join(data, 'paths.ini'));
      chmodSync(data, 0o555);

      // A fresh start on the same profile still shows the install, and offers its uninstall again.
      await withLauncher(
        t,
        async ({ session }) => {
          await openGame(session, 'Iron Meridian');
          await assertShownInstalled(session);
          await assertRecorded(session, dataFolder);
          await openManage(session, 'Uninstall');
          await waitForDialog(session, 'Uninstall game');
          await clickText(session, 'app-confirm-dialog button', 'OK');
          const failed = await waitForDialog(session, 'Uninstall failed', { timeoutMs: 120_000 });
          assert.match(failed.message, /^Error: Failed to uninstall Iron Meridian: .*paths\.ini.*No such file or directory/);
          await clickText(session, 'app-uninstall-failed-dialog button', 'Cancel');
          await waitGone(session, 'app-uninstall-failed-dialog');
          await assertShownInstalled(session);
          await assertRecorded(session, dataFolder);
        },
        { profile, keepProfile: true, env: wineEnvironment(winePrefix) },
      );
    } finally {
      chmodSync(data, 0o755);
      await removeProfile(profile);
    }
  },
);

test('a record on disk that cannot be read is told at start, and an "Update" then fetches and changes nothing', options, async (t) => {
  await service.setCurrentVersions({ 'imr/release': '1.0.0.0' });
  const profile = newProfile();
  const dataFolder = dataFolderOf(profile);
  const installFolder = placeInstall(dataFolder);
  writeFileSync(path.join(installFolder, 'Data', 'paths.ini'), PATHS_INI);
  const recordFile = path.join(dataFolder, 'installed-games.json');
  try {
    // The first start takes the record and writes it again.
    await withLauncher(
      t,
      async ({ session }) => {
        await openGame(session, 'Iron Meridian');
        await waitForText(session, 'app-games-page .play-button', 'Play');
        await assertRecorded(session, dataFolder);
      },
      { profile, keepProfile: true, env: wineEnvironment(winePrefix) },
    );
    const recordText = readFileSync(recordFile, 'utf8');
    const installed = filesBelow(installFolder).map((file) => [file, readFileSync(path.join(installFolder, file))]);

    // A record the account may no longer read, and a newer version to update to.
    chmodSync(recordFile, 0o000);
    await service.setCurrentVersions({ 'imr/release': '1.1.0.0' });
    await withLauncher(
      t,
      async ({ session }) => {
        const notice = await waitForDialog(session, 'Installed Games Not Read', { timeoutMs: 60_000 });
        assert.equal(
          notice.message,
          `The launcher could not read its record of installed games (${recordFile}): failed to open file '${recordFile}': ` +
            'Permission denied (os error 13). So that no install is lost, games cannot be installed, updated, imported or ' +
            'uninstalled until the launcher is started again and can read it.',
        );
        await saveScreenshot(session, 'installed-games-not-read');
        await clickText(session, 'app-message-dialog button', 'OK');
        await waitGone(session, 'app-message-dialog');

        // Local storage still knows the install: it is shown, and its update is refused before anything is fetched.
        await openGame(session, 'Iron Meridian');
        await clickText(session, 'app-games-page .update-button', 'Update');
        const refused = await waitForDialog(session, 'Install failed', { timeoutMs: 60_000 });
        assert.match(refused.message, /^Error: Not started: the record of installed games on disk could not be read at start/);
        await clickText(session, 'app-message-dialog button', 'OK');
        await waitGone(session, 'app-message-dialog');
        assert.equal(await session.execute(`return document.querySelector('app-install-dialog, app-install-bar') === null;`), true);
        assert.deepEqual(await packageRequests(), [], 'nothing was fetched');
      },
      { profile, keepProfile: true, env: wineEnvironment(winePrefix) },
    );

    chmodSync(recordFile, 0o600);
    assert.equal(readFileSync(recordFile, 'utf8'), recordText, 'the record on disk is unchanged');
    assert.deepEqual(
      filesBelow(installFolder).map((file) => [file, readFileSync(path.join(installFolder, file))]),
      installed,
      'the install is unchanged',
    );
  } finally {
    await removeProfile(profile);
  }
});
