// The games' world as the game sees it: the launcher in its real window makes
// its own Wine prefix for a fresh home, installs a game (its dependency's
// installer runs), saves its display settings and starts it alone and on a
// server, a 64-bit game and a 32-bit one. The fixture game, a Windows program
// under Wine, records what it found: its Documents folder (as Windows gives it
// to a game) and the engine.cfg there, its Render registry values, its command
// line and working folder, and the Wine environment it was given. Those must
// be what the settings dialog set, and that environment what plain `wine`
// gives; the installer records its own path and environment the same way.
// And while the games' world is being made, the window keeps answering.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  dataFolderOf,
  launcherMissing,
  newProfile,
  profileEnvironment,
  removeProfile,
  winePrefixOf,
  withLauncher,
} from '../lib/launcher.js';
import { launcherSuite } from '../lib/suite.js';
import { service, serviceInfo } from '../lib/service.js';
import { pageReady } from '../lib/page.js';
import { clickText, openGame, openManage, setNickname, waitForDialog, waitForText } from '../lib/ui.js';

const options = launcherSuite({ timeout: 900_000 });

// The fixture game's records, one per start.
function gameRecords(file) {
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8')
    .split('\n')
    .filter((line) => line.trim() !== '')
    .map((line) => JSON.parse(line));
}

// The Windows command line split the way the C runtime splits it (no escaped quotes in these).
function commandLineArguments(line) {
  return [...line.matchAll(/"([^"]*)"|(\S+)/g)].map((match) => match[1] ?? match[2]);
}

async function chooseOption(session, selectCss, text) {
  await (await session.waitForElement(selectCss)).click();
  await clickText(session, '.mat-mdc-select-panel mat-option', text);
  await session.waitFor(async () => (await session.findAll('.mat-mdc-select-panel')).length === 0, { what: 'the options closed' });
}

const homes = [
  {
    name: 'a home without a Documents folder',
    // Wine then gives the game the home itself as its Documents.
    arrange(home) {
      rmSync(path.join(home, 'Documents'), { recursive: true, force: true });
      return home;
    },
  },
  {
    name: 'a home whose XDG documents folder is another one',
    arrange(home, config) {
      mkdirSync(path.join(home, 'Papers'));
      writeFileSync(path.join(config, 'user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Papers"\n');
      return path.join(home, 'Papers');
    },
  },
];

// Why 32-bit Windows programs cannot run here, or '' when they can: Wine's
// 32-bit half (wine32) and a kernel that runs 32-bit programs, and the
// service's 32-bit builds of the fixture programs.
function thirtyTwoBitMissing() {
  if (launcherMissing()) return launcherMissing();
  const loader = spawnSync('/usr/lib/wine/wine', ['--version'], { encoding: 'utf8', timeout: 60_000 });
  if (loader.status !== 0) {
    return `Wine's 32-bit half does not run here (${loader.error?.message ?? loader.stderr.trim()}): install wine32 on a kernel with IA-32 emulation`;
  }
  const fixtures = JSON.parse(readFileSync(serviceInfo().fixtures, 'utf8'));
  if (!fixtures.variants.win32?.packages.length) return 'the service has no 32-bit fixture programs (i686-w64-mingw32-gcc missing?)';
  return '';
}

// A host path as the games' world names it (drive Z:).
const onDriveZ = (file) => `Z:${file.replaceAll('/', '\\')}`;

// What the fixture game records when plain `wine` starts it in `prefix`.
function plainWineRecord(program, prefix) {
  const record = path.join(os.tmpdir(), `corvane-plain-wine-${process.pid}-${Date.now()}.jsonl`);
  const env = { ...process.env, WINEPREFIX: prefix, WINEDEBUG: '-all', CORVANE_FIXTURE_GAME_WORLD: onDriveZ(record) };
  delete env.WINEDLLOVERRIDES;
  const run = spawnSync('wine', [program], { env, encoding: 'utf8', timeout: 120_000 });
  try {
    const [found] = gameRecords(record);
    assert.ok(found, `plain wine recorded nothing (status ${run.status}): ${run.stderr}`);
    return found;
  } finally {
    rmSync(record, { force: true });
  }
}

// The launcher's own Wine overrides switch off .NET and the HTML engine for
// its own steps; a program it starts gets neither them nor their effect.
function assertPlainWineEnvironment(record, plain, what) {
  assert.equal(record.WINEDLLOVERRIDES, undefined, `${what}: ${JSON.stringify(record)}`);
  assert.deepEqual(
    [record.mscoreeLoad, record.mshtmlLoad],
    [plain.mscoreeLoad, plain.mshtmlLoad],
    `${what} loads mscoree.dll and mshtml.dll as under plain wine: ${JSON.stringify(record)}`,
  );
}

const cases = [
  ...homes.map((home) => ({ home, bits: 64, skip: false })),
  // The service's "win32" scenario serves the game and the dependency's installer built for 32-bit Windows.
  { home: homes[0], bits: 32, scenario: 'win32', skip: thirtyTwoBitMissing() || false },
];

for (const { home, bits, scenario, skip } of cases) {
  test(
    `with ${home.name}, the ${bits}-bit game reads the display settings the dialog saved`,
    { ...options, skip: options.skip || skip },
    async (t) => {
      await service.setCurrentVersions({ 'imr/release': '1.0.0.0' });
      if (scenario) await service.scenario({ service: 'launcherApi', route: '*', mode: scenario });
      const profile = newProfile();
      const { HOME, XDG_CONFIG_HOME } = profileEnvironment(profile);
      const gameDocuments = home.arrange(HOME, XDG_CONFIG_HOME);
      const records = path.join(profile, 'game-world.jsonl');
      const installerRecords = path.join(profile, 'installer-world.jsonl');
      const env = {
        // The launcher's own prefix, made (and warmed) when the launcher starts.
        WINEPREFIX: undefined,
        // The user sets no Wine overrides of their own.
        WINEDLLOVERRIDES: undefined,
        CORVANE_WINE_WARM_UP: '1',
        CORVANE_FIXTURE_GAME_WORLD: onDriveZ(records),
        CORVANE_FIXTURE_INSTALLER_WORLD: onDriveZ(installerRecords),
      };
      try {
        await withLauncher(
          t,
          async ({ session }) => {
            await openGame(session, 'Iron Meridian');
            await clickText(session, 'app-games-page button', 'Install');
            await waitForDialog(session, 'Install complete', { timeoutMs: 600_000 });
            await clickText(session, 'app-install-completed-dialog button', 'OK');
            await waitForText(session, 'app-games-page button', 'Play');

            // The settings dialog: the last offered resolution, windowed, no vertical sync.
            await openManage(session, 'Settings');
            await session.waitForElement('app-settings-dialog');
            await session.waitFor(
              async () => await session.execute(`return !document.querySelector('app-settings-dialog .ok-button').disabled;`),
              { what: 'the settings read', timeoutMs: 120_000 },
            );
            await (await session.waitForElement('app-settings-dialog .resolution-field mat-select')).click();
            const offered = await session.execute(
              `return [...document.querySelectorAll('.mat-mdc-select-panel mat-option')].map((e) => e.textContent.trim());`,
            );
            assert.ok(offered.length > 0, 'resolutions offered');
            const chosen = offered[offered.length - 1];
            await clickText(session, '.mat-mdc-select-panel mat-option', chosen);
            await session.waitFor(async () => (await session.findAll('.mat-mdc-select-panel')).length === 0, {
              what: 'the options closed',
            });
            const [width, height] = chosen.split(' x ').map(Number);
            await chooseOption(session, 'app-settings-dialog .screen-mode-field mat-select', 'Windowed');
            if (await session.execute(`return document.querySelector('app-settings-dialog .vsync-checkbox input').checked;`)) {
              await (await session.waitForElement('app-settings-dialog .vsync-checkbox input')).click();
            }
            await clickText(session, 'app-settings-dialog button', 'OK');
            await session.waitFor(async () => (await session.findAll('app-settings-dialog')).length === 0, {
              what: 'the settings dialog closed',
              timeoutMs: 120_000,
            });

            // A nickname, then a start alone and a join.
            await setNickname(session, 'e2e-pilot');
            await clickText(session, 'app-games-page button', 'Single Player');
            await session.waitFor(() => gameRecords(records).length === 1, { what: 'the game started', timeoutMs: 120_000 });
            await clickText(session, 'app-header a', 'Servers');
            await clickText(session, 'app-servers-page .server-name', 'Iron Meridian | Official #1');
            await clickText(session, 'app-servers-page .drawer-action', 'Join');
            await session.waitFor(() => gameRecords(records).length === 2, { what: 'the game joined', timeoutMs: 120_000 });

            const installFolder = path.join(dataFolderOf(profile), 'games', 'imr', 'release');
            const [alone, joined] = gameRecords(records);
            assert.deepEqual(commandLineArguments(alone.commandLine).slice(1), ['-launcher']);
            assert.deepEqual(commandLineArguments(joined.commandLine).slice(1), [
              '-launcher',
              '+connect',
              '127.0.0.2:7777',
              '+netplayername',
              'e2e-pilot',
            ]);
            for (const record of [alone, joined]) {
              assert.equal(path.win32.basename(commandLineArguments(record.commandLine)[0]).toLowerCase(), 'game.exe');
              // Started by `cmd /c start` without a folder of its own: the game runs in the launcher's
              // working folder (the test runner's), as the games' world names it.
              assert.equal(
                record.workingFolder.toLowerCase(),
                `z:${process.cwd().replaceAll('/', '\\')}`.toLowerCase(),
                JSON.stringify(record),
              );
              // The game's Documents, as Windows gives it to the game, is the folder the test expects...
              assert.match(record.documents, /^C:\\users\\[^\\]+\\Documents$/, JSON.stringify(record));
              assert.equal(realpathSync(record.documentsHost), realpathSync(gameDocuments), JSON.stringify(record));
              // ...and holds the engine.cfg that the dialog saved, which the game read there.
              assert.ok(record.engineCfg, `the game found no engine.cfg at ${record.engineCfgPath}`);
              assert.match(
                record.engineCfg,
                new RegExp(`Width = ${width};\\nHeight = ${height};\\nFullscreenMode = 0;\\nDisableVSync = true;`),
                JSON.stringify(record),
              );
              assert.deepEqual(
                [record.RenderDeviceWidth, record.RenderDeviceHeight, record.RenderDeviceWindowed, record.RenderDeviceForceVSync],
                [String(width), String(height), '1', '0'],
                JSON.stringify(record),
              );
              assert.equal(typeof record.RenderDeviceName, 'string');
            }
            // The launcher wrote the game's files where the game reads them, and nowhere else.
            const engineCfg = path.join(gameDocuments, 'Corvane', 'games', 'imr-release', 'engine.cfg');
            assert.equal(readFileSync(engineCfg, 'utf8'), alone.engineCfg);
            assert.ok(existsSync(path.join(gameDocuments, 'Corvane', 'games', 'imr-release', 'Screenshots')));
            if (gameDocuments === HOME) assert.equal(existsSync(path.join(HOME, 'Documents')), false);
            assert.ok(existsSync(path.join(installFolder, 'game.exe')));

            // The dependency's installer (it answers 3010, a success) was started by its path in the
            // games' world, beside the files of its package, with the environment a game gets.
            const plain = plainWineRecord(path.join(installFolder, 'game.exe'), winePrefixOf(profile));
            assert.deepEqual([plain.mscoreeLoad, plain.mshtmlLoad], ['loaded', 'loaded'], JSON.stringify(plain));
            const setup = onDriveZ(path.join(dataFolderOf(profile), 'dependencies', 'corvane-runtime', 'setup.exe'));
            const installs = gameRecords(installerRecords);
            assert.equal(installs.length, 1, JSON.stringify(installs));
            const [install] = installs;
            assert.equal(commandLineArguments(install.commandLine)[0].toLowerCase(), setup.toLowerCase(), JSON.stringify(install));
            assert.deepEqual(commandLineArguments(install.commandLine).slice(1), ['/quiet', '/norestart']);
            assert.equal(install.modulePath.toLowerCase(), setup.toLowerCase(), JSON.stringify(install));
            assertPlainWineEnvironment(install, plain, 'the installer');
            for (const record of [alone, joined]) assertPlainWineEnvironment(record, plain, 'the game');
          },
          { profile, env },
        );
      } finally {
        await removeProfile(profile);
      }
    },
  );
}

test("while the games' world is being made, the window keeps answering", options, async (t) => {
  const profile = newProfile();
  const cheapCalls = 20;
  try {
    // No warm-up: the page's first display call makes the new prefix itself.
    await withLauncher(
      t,
      async ({ session }) => {
        await pageReady(session);
        const measured = await session.executeAsync(
          `
        const [count, done] = arguments;
        const bridge = window.__CORVANE_BRIDGE__;
        let wineAnswered = false;
        const wine = bridge.invoke('get_screen_resolutions', {}).then(
          (value) => { wineAnswered = true; return { value }; },
          (error) => { wineAnswered = true; return { error }; });
        (async () => {
          const latencies = [];
          let answeredWhileWinePending = 0;
          for (let i = 0; i < count; i += 1) {
            const started = performance.now();
            // A platform call on the main thread that never touches Wine.
            await bridge.call('path', 'join', { parts: ['/a', 'b' + i] });
            latencies.push(performance.now() - started);
            if (!wineAnswered) answeredWhileWinePending += 1;
          }
          done({ latencies, answeredWhileWinePending, wine: await wine });
        })();`,
          [cheapCalls],
          600_000,
        );
        // Every cheap call was answered while the first Wine call was still running (a new prefix takes seconds)...
        assert.equal(measured.answeredWhileWinePending, cheapCalls, JSON.stringify(measured));
        // ...and fast: the window did not wait for Wine.
        const sorted = [...measured.latencies].sort((a, b) => a - b);
        const median = sorted[Math.floor(sorted.length / 2)];
        assert.ok(median < 100, `median answer time ${median} ms: ${JSON.stringify(measured.latencies)}`);
        // The Wine call itself answered in the end, with the display's sizes.
        assert.ok(Array.isArray(measured.wine.value) && measured.wine.value.length > 0, JSON.stringify(measured.wine));
      },
      { profile, env: { WINEPREFIX: undefined, CORVANE_WINE_WARM_UP: '0' } },
    );
  } finally {
    await removeProfile(profile);
  }
});

test('a Wine step past its limit answers its error text', options, async (t) => {
  const profile = newProfile();
  try {
    await withLauncher(
      t,
      async ({ session }) => {
        await pageReady(session);
        const answer = await session.executeAsync(
          `
        const done = arguments[0];
        window.__CORVANE_BRIDGE__.invoke('set_registry_value', { basePath: 'Corvane\\\\limit', keyName: 'RenderDeviceWidth', value: 1 })
          .then((value) => done({ value }), (error) => done({ error }));`,
          [],
          120_000,
        );
        // Setting the new prefix up takes seconds; starting its Wine server may already take longer than the limit.
        const steps = `the Wine prefix ${winePrefixOf(profile)} was not set up|the Wine server did not start`;
        assert.match(
          answer.error ?? '',
          new RegExp(`^Failed to create or open registry key: (${steps.replace(/[.]/g, '\\.')}) within 200 ms$`),
        );
      },
      { profile, env: { WINEPREFIX: undefined, CORVANE_WINE_WARM_UP: '0', CORVANE_WINE_STEP_LIMIT_MS: '200' } },
    );
  } finally {
    await removeProfile(profile);
  }
});
