// Install work one at a time, and the record of what is installed, in the
// real window against the local community service: an "Update" clicked while
// an uninstall runs starts nothing, and an install whose channel the
// catalogue drops meanwhile (a sign-out) is recorded all the same. Each test
// holds the first operation on an event of its own (a named pipe the launcher
// reads, a request the service holds), so nothing depends on how fast it runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { dataFolderOf, newProfile, removeProfile, withLauncher } from '../lib/launcher.js';
import { launcherSuite } from '../lib/suite.js';
import { fixtureTree, service } from '../lib/service.js';
import { saveScreenshot } from '../lib/artifacts.js';
import { clearKeyringToken, keyringToken } from '../lib/keyring.js';
import { clickText, openAccountMenu, openGame, signedIn, waitForDialog, waitForText, waitGone } from '../lib/ui.js';
import { wineEnvironment, winePrefixForFile } from '../lib/files.js';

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

test('an "Update" clicked while an uninstall runs starts nothing, and the uninstall ends with nothing installed', options, async (t) => {
  const profile = newProfile();
  const dataFolder = dataFolderOf(profile);
  const installFolder = path.join(dataFolder, 'games', 'imr', 'release');
  // Version 1.0.0.0 as the launcher installed it; the catalogue offers 1.1.0.0, so "Update" is shown.
  const tree = fixtureTree('imr', '1.0.0.0');
  cpSync(tree, installFolder, { recursive: true });
  mkdirSync(path.join(installFolder, 'Data'), { recursive: true });
  writeFileSync(
    path.join(dataFolder, 'installed-games.json'),
    JSON.stringify({
      revision: 1,
      installedGames: [{ gameId: 'imr', channelId: 'release', version: '1.0.0.0', gameName: 'Iron Meridian', channelName: 'Release' }],
    }),
  );
  // paths.ini as a named pipe: the uninstall reads it first and waits there until the test writes it.
  const pathsIni = path.join(installFolder, 'Data', 'paths.ini');
  const made = spawnSync('mkfifo', [pathsIni], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  const pathsIniText = '[paths]\nRegBase=Corvane\nRegClient=games\\imr-release\nFileBase=Corvane\nFileClient=games\\imr-release\n';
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

        released = writeFile(pathsIni, pathsIniText).then(() => {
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
