// Games from the games page of the real window against the local community
// service: a full install (packages downloaded, extracted with 7-Zip, checked
// against the manifest, the dependency's installer run under Wine), an update
// that patches a MIX archive and removes a file, and the uninstall.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { dataFolderOf, gameCopyInHome, newProfile, profileEnvironment, removeProfile, withLauncher } from '../lib/launcher.js';
import { launcherSuite } from '../lib/suite.js';
import { fixtureTree, service } from '../lib/service.js';
import { saveScreenshot } from '../lib/artifacts.js';
import { clearKeyringToken } from '../lib/keyring.js';
import {
  clickText,
  frameShown,
  importGame,
  installGame,
  openGame,
  openManage,
  setNickname,
  signedIn,
  updateGame,
  waitForDialog,
  waitForText,
  waitForUpdateFrom,
} from '../lib/ui.js';
import { chooseInFileChooser } from '../lib/chooser.js';
import { filesBelow, wineEnvironment, winePrefixForFile } from '../lib/files.js';

const options = launcherSuite({ timeout: 600_000 });

const winePrefix = winePrefixForFile();

// The whole lines a stand-in program has written to its marker file so far:
// it makes the file before it writes its line.
function linesWritten(file) {
  return existsSync(file) ? readFileSync(file, 'utf8').split('\n').slice(0, -1) : [];
}

// Every file of the fixture version lies in the install folder byte for byte,
// and the install holds no other game file (paths.ini is the launcher's own).
function assertInstalled(installFolder, tree) {
  const expected = filesBelow(tree);
  const installed = filesBelow(installFolder).filter((file) => file !== path.join('Data', 'paths.ini'));
  assert.deepEqual(installed, expected);
  for (const file of expected) {
    assert.ok(readFileSync(path.join(installFolder, file)).equals(readFileSync(path.join(tree, file))), `${file} differs`);
  }
}

test('a game is installed, updated and uninstalled from the games page', options, async (t) => {
  await service.setCurrentVersions({ 'imr/release': '1.0.0.0' });
  const profile = newProfile();
  const installerRuns = path.join(profile, 'installer-runs.txt');
  const gameRuns = path.join(profile, 'game-runs.txt');
  const dataFolder = dataFolderOf(profile);
  const installFolder = path.join(dataFolder, 'games', 'imr', 'release');
  const env = {
    ...wineEnvironment(winePrefix),
    // The dependency's stand-in installer notes each start here (a path of the games' world).
    CORVANE_FIXTURE_INSTALLER_MARKER: `Z:${installerRuns.replaceAll('/', '\\')}`,
    // The game's stand-in notes the command line of each start here.
    CORVANE_FIXTURE_GAME_MARKER: `Z:${gameRuns.replaceAll('/', '\\')}`,
  };
  const gameStarts = () => linesWritten(gameRuns);
  try {
    await withLauncher(
      t,
      async ({ session }) => {
        await openGame(session, 'Iron Meridian');
        await clickText(session, 'app-games-page button', 'Install');
        await session.waitForElement('app-install-bar', { timeoutMs: 30_000 });
        await saveScreenshot(session, 'installing');
        await waitForDialog(session, 'Install complete', { timeoutMs: 400_000 });
        await saveScreenshot(session, 'install-complete');
        await clickText(session, 'app-install-completed-dialog button', 'OK');

        assertInstalled(installFolder, fixtureTree('imr', '1.0.0.0'));
        const pathsIni = readFileSync(path.join(installFolder, 'Data', 'paths.ini'), 'utf8');
        assert.match(pathsIni, /imr/);
        // The dependency was checked, its installer run (it answers 3010, a success), and its folder removed.
        assert.equal(readFileSync(installerRuns, 'utf8').trim().split('\n').length, 1);
        assert.equal(existsSync(path.join(dataFolder, 'dependencies')), false);
        assert.equal(existsSync(path.join(installFolder, 'Temp')), false);
        // Packages were kept in the cache.
        assert.ok(statSync(path.join(dataFolder, 'package-cache')).isDirectory());
        await waitForText(session, 'app-games-page button', 'Play');

        // Playing needs a nickname: the header's editor sets it.
        await setNickname(session, 'e2e-pilot');

        // "Single Player" starts the installed game under Wine without a server.
        await clickText(session, 'app-games-page button', 'Single Player');
        await session.waitFor(() => gameStarts().length === 1, { what: 'the game started', timeoutMs: 120_000 });
        assert.match(gameStarts()[0], /game\.exe"? -launcher$/);

        // The server browser joins a listed server of the installed channel.
        await clickText(session, 'app-header a', 'Servers');
        await clickText(session, 'app-servers-page .server-name', 'Iron Meridian | Official #1');
        await saveScreenshot(session, 'servers');
        await clickText(session, 'app-servers-page .drawer-action', 'Join');
        await session.waitFor(() => gameStarts().length === 2, { what: 'the game joined a server', timeoutMs: 120_000 });
        assert.match(gameStarts()[1], /game\.exe"? -launcher \+connect 127\.0\.0\.2:7777 \+netplayername e2e-pilot$/);

        // The display settings are saved into the game's engine.cfg and registry.
        await clickText(session, 'app-header a', 'Games');
        await openManage(session, 'Settings');
        await session.waitForElement('app-settings-dialog');
        await clickText(session, 'app-settings-dialog button', 'OK', { timeoutMs: 120_000 });
        await session.waitFor(async () => (await session.findAll('app-settings-dialog')).length === 0, {
          what: 'the settings dialog closed',
          timeoutMs: 120_000,
        });
        // The games' world keeps its Documents in the home the prefix was made with.
        const documents = path.join(env.HOME, 'Documents');
        assert.ok(
          filesBelow(documents).some((file) => path.basename(file) === 'engine.cfg'),
          'engine.cfg written',
        );

        // A newer version: the catalogue is asked again and "Update" patches the install.
        await service.setCurrentVersions({ 'imr/release': '1.1.0.0' });
        await updateGame(session, { timeoutMs: 300_000 });
        assertInstalled(installFolder, fixtureTree('imr', '1.1.0.0'));
        assert.equal(existsSync(path.join(installFolder, 'Data', 'old.txt')), false);
        const patchRequests = (await service.requests({ route: 'get-package' })).filter((request) =>
          request.body.includes('terrain.mix.patch'),
        );
        assert.equal(patchRequests.length, 1);

        // The launcher settings move the games and the package cache to another folder.
        const newBase = path.join(profileEnvironment(profile).HOME, 'Games Base');
        mkdirSync(newBase);
        await (await session.waitForElement('app-header .settings-button')).click();
        await clickText(session, 'app-launcher-settings-dialog button', 'folder');
        await chooseInFileChooser(session, newBase);
        await session.waitFor(
          async () => (await session.execute(`return document.querySelector('app-launcher-settings-dialog input').value;`)) === newBase,
          { what: 'the new folder shown' },
        );
        await clickText(session, 'app-launcher-settings-dialog button', 'OK');
        const saved = await waitForDialog(session, 'Settings saved', { timeoutMs: 120_000 });
        assert.equal(saved.message, 'Launcher settings saved successfully');
        await clickText(session, 'app-message-dialog button', 'OK');
        const movedFolder = path.join(newBase, 'games', 'imr', 'release');
        assertInstalled(movedFolder, fixtureTree('imr', '1.1.0.0'));
        assert.equal(existsSync(installFolder), false);
        assert.ok(statSync(path.join(newBase, 'package-cache')).isDirectory());

        // Uninstall asks first, then removes the install and offers "Install" again.
        await openManage(session, 'Uninstall');
        const confirm = await waitForDialog(session, 'Uninstall game');
        assert.equal(confirm.message, 'Are you sure you want to uninstall Iron Meridian?');
        await clickText(session, 'app-confirm-dialog button', 'OK');
        await waitForText(session, 'app-games-page button', 'Install', { timeoutMs: 60_000 });
        assert.equal(existsSync(movedFolder), false);
        assert.equal(existsSync(path.join(newBase, 'package-cache')), true, 'the package cache stays');
      },
      { profile, env },
    );
  } finally {
    await removeProfile(profile);
  }
});

test('the server browser falls back to the outside list when the hub and its mirror fail', options, async (t) => {
  await service.scenario({ service: 'serverHub', route: 'listings', mode: 'status', status: 503 });
  await service.scenario({ service: 'serverHubMirror', route: 'listings', mode: 'status', status: 503 });
  await withLauncher(t, async ({ session }) => {
    await frameShown(session);
    await clickText(session, 'app-header a', 'Servers');
    await waitForText(session, 'app-servers-page .server-name', 'Outrider Public', { timeoutMs: 60_000 });
    const names = await session.execute(
      `return [...document.querySelectorAll('app-servers-page .server-name')].map((e) => e.textContent.trim());`,
    );
    // Converted records: the one at a hub server's address keeps nothing of the hub (no cache yet).
    assert.ok(names.includes('IMR Community Night'), JSON.stringify(names));
    assert.ok(!names.includes('Iron Meridian | Official #1'), JSON.stringify(names));
    await saveScreenshot(session, 'servers-outside-list');
  });
});

test('an existing installation is imported: its version is identified and an update is offered', options, async (t) => {
  const profile = newProfile();
  // A copy of version 1.0.0.0 as another program left it, in a folder of the user's.
  const folder = gameCopyInHome(profile, 'imr', '1.0.0.0', 'Iron Meridian');
  try {
    await withLauncher(
      t,
      async ({ session }) => {
        await openGame(session, 'Iron Meridian');
        await importGame(session, path.join(folder, 'game.exe'));
        // The catalogue offers 1.1.0.0, so the imported 1.0.0.0 can be updated in place.
        await waitForUpdateFrom(session, '1.0.0.0');
        await saveScreenshot(session, 'imported');
        // paths.ini was written into the imported folder; nothing else changed there.
        assert.ok(existsSync(path.join(folder, 'Data', 'paths.ini')));
        assertInstalled(folder, fixtureTree('imr', '1.0.0.0'));
      },
      { profile, env: wineEnvironment(winePrefix) },
    );
  } finally {
    await removeProfile(profile);
  }
});

test('the account game is installed signed in and joins its passworded server with the configured password', options, async (t) => {
  const profile = newProfile();
  const gameRuns = path.join(profile, 'game-runs.txt');
  const env = { ...wineEnvironment(winePrefix), CORVANE_FIXTURE_GAME_MARKER: `Z:${gameRuns.replaceAll('/', '\\')}` };
  try {
    await withLauncher(
      t,
      async ({ session }) => {
        await signedIn(session, 'demo', 'corvane-demo');
        await openGame(session, 'Cobalt Vale Front');
        await installGame(session, 'Install', { timeoutMs: 300_000 });
        // Its packages (not its icon, fetched before signing in) were asked for with the account's bearer
        // token; the service serves them either way, so the request log is what shows it.
        const packages = (await service.requests({ route: 'get-package' })).filter(
          (request) => request.body.includes('"subcategory":"cvf"') && !request.body.includes('.ico'),
        );
        assert.ok(packages.length > 0);
        assert.deepEqual([...new Set(packages.map((request) => request.authorization))], ['valid']);

        await clickText(session, 'app-header a', 'Servers');
        await clickText(session, 'app-servers-page .server-name', 'Cobalt Vale Front Clan Night');
        await clickText(session, 'app-servers-page .drawer-action', 'Join');
        await session.waitFor(() => linesWritten(gameRuns).length === 1, { what: 'the game joined', timeoutMs: 120_000 });
        const [line] = linesWritten(gameRuns);
        // The password is the build's setting; the user was never asked for it.
        const settings = new URL('../../configuration/game-settings.json', import.meta.url);
        const { cvfJoinPassword } = JSON.parse(readFileSync(settings, 'utf8'));
        assert.ok(line.endsWith(`-launcher +connect 127.0.0.4:7780 +netplayername demo +password ${cvfJoinPassword}`), line);
      },
      { profile, env },
    );
  } finally {
    clearKeyringToken();
    await removeProfile(profile);
  }
});
