// The launcher as `cmake --install` lays it out in a fresh prefix: one
// program file, the desktop entry, the AppStream metadata and the icons; the
// installed program in its window against the local community service,
// running Wine with the helper it carries; and a self-update of the
// installed copy to a program that carries a changed helper.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readlinkSync, rmSync, statSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launcherMissing, launcherProgram, newProfile, removeProfile, withLauncher } from '../lib/launcher.js';
import { launcherSuite } from '../lib/suite.js';
import { invoke } from '../lib/page.js';
import { service } from '../lib/service.js';
import { windowsTitled } from '../lib/x11.js';
import { clickText, frameShown, waitForDialog } from '../lib/ui.js';
import { filesBelow, wineEnvironment, winePrefixForFile } from '../lib/files.js';

const ID = 'com.corvane.launcher';
const ICON_SIZES = [16, 32, 48, 64, 128, 256];

// The build folder of the program under test, which `cmake --install` reads.
const build = launcherProgram() ? path.dirname(launcherProgram()) : '';
const buildHelper = path.join(build, 'binaries', 'win32', 'corvane-win32-helper.exe');
const changedHelperLauncher = path.join(build, 'tests', 'wine', 'changed-helper-launcher', 'corvane-launcher');
const changedHelper = path.join(build, 'tests', 'wine', 'changed-helper', 'corvane-win32-helper.exe');

function whyNot() {
  const missing = launcherMissing();
  if (missing) return missing;
  if (!existsSync(path.join(build, 'CMakeCache.txt'))) return `${build} is not a CMake build folder`;
  if (!existsSync(changedHelperLauncher)) return `no ${changedHelperLauncher} (build every target first)`;
  return false;
}
const options = launcherSuite({ timeout: 600_000, skip: whyNot() });

function run(program, args, env = process.env) {
  const result = spawnSync(program, args, { encoding: 'utf8', env, timeout: 300_000 });
  return { status: result.status, output: `${result.stdout ?? ''}${result.stderr ?? ''}${result.error ?? ''}` };
}

// Installs the build into a new temporary prefix, removed after the file's
// last test even when the install fails; answers the prefix.
function installFresh() {
  const prefix = mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-prefix-'));
  prefixes.push(prefix);
  const installed = run('cmake', ['--install', build, '--prefix', prefix]);
  assert.equal(installed.status, 0, installed.output);
  return prefix;
}

// The keys of a desktop entry's main group.
function desktopEntry(file) {
  const keys = {};
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    const match = /^([A-Za-z0-9-]+)=(.*)$/.exec(line);
    if (match) keys[match[1]] = match[2];
  }
  return keys;
}

// Width and height from a PNG's header chunk.
function pngSize(file) {
  const bytes = readFileSync(file);
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG', `${file} is not a PNG`);
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

function projectVersion() {
  const cache = readFileSync(path.join(build, 'CMakeCache.txt'), 'utf8');
  return /^CMAKE_PROJECT_VERSION:STATIC=(.*)$/m.exec(cache)[1];
}

// Where a program run with this profile keeps the helper it writes out.
const helperIn = (profile) => path.join(profile, 'data', ID, 'win32', 'corvane-win32-helper.exe');

// One Wine prefix for the file: making one takes a while.
const winePrefix = winePrefixForFile();
const prefixes = [];
after(() => {
  for (const prefix of prefixes) rmSync(prefix, { recursive: true, force: true });
});

// Writes a game setting through the page: the call runs our Win32 helper under Wine.
async function writeSetting(session, value) {
  const answer = await invoke(
    session,
    'set_registry_value',
    { basePath: 'Corvane\\e2e-install\\Options', keyName: 'Probe', value },
    300_000,
  );
  assert.deepEqual(answer.error, undefined, JSON.stringify(answer));
}

test(
  'install: one program file, a valid desktop entry and AppStream metadata, every icon size, the copyright and changelog',
  options,
  () => {
    const prefix = installFresh();
    const icons = ICON_SIZES.map((size) => path.join('share', 'icons', 'hicolor', `${size}x${size}`, 'apps', `${ID}.png`));
    assert.deepEqual(
      filesBelow(prefix),
      [
        path.join('bin', 'corvane-launcher'),
        path.join('share', 'applications', `${ID}.desktop`),
        path.join('share', 'doc', 'corvane-launcher', 'changelog.gz'),
        path.join('share', 'doc', 'corvane-launcher', 'copyright'),
        ...icons,
        path.join('share', 'metainfo', `${ID}.metainfo.xml`),
      ].sort(),
    );
    assert.ok(statSync(path.join(prefix, 'bin', 'corvane-launcher')).mode & 0o111, 'the program is executable');
    for (const [i, size] of ICON_SIZES.entries()) {
      assert.deepEqual(pngSize(path.join(prefix, icons[i])), [size, size], icons[i]);
    }

    const desktopFile = path.join(prefix, 'share', 'applications', `${ID}.desktop`);
    const validDesktop = run('desktop-file-validate', [desktopFile]);
    assert.equal(validDesktop.status, 0, validDesktop.output);
    assert.equal(validDesktop.output.trim(), '', validDesktop.output);
    const entry = desktopEntry(desktopFile);
    assert.equal(entry.Name, 'Corvane Launcher');
    assert.ok(entry.Comment);
    assert.equal(entry.Icon, ID);
    assert.equal(entry.Categories, 'Game;');
    // The installed program by its path, without file or address arguments:
    // a second start only hands over to the running launcher.
    assert.equal(entry.Exec, path.join(prefix, 'bin', 'corvane-launcher'));

    const metainfo = path.join(prefix, 'share', 'metainfo', `${ID}.metainfo.xml`);
    const validMetainfo = run('appstreamcli', ['validate', '--no-net', metainfo]);
    assert.equal(validMetainfo.status, 0, validMetainfo.output);
    const xml = readFileSync(metainfo, 'utf8');
    assert.match(xml, new RegExp(`<release version="${projectVersion().replaceAll('.', '\\.')}"`));
    assert.match(xml, /<launchable type="desktop-id">com\.corvane\.launcher\.desktop<\/launchable>/);
    assert.match(xml, /<image>https:\/\/[^<]*\/launcher-installing\.png<\/image>/);
  },
);

test(
  "installed program: reaches the games page, its window class is the desktop entry's, runs Wine with the helper it carries",
  options,
  async (t) => {
    const prefix = installFresh();
    const program = path.join(prefix, 'bin', 'corvane-launcher');
    const entry = desktopEntry(path.join(prefix, 'share', 'applications', `${ID}.desktop`));
    await withLauncher(
      t,
      async ({ session, profile }) => {
        await frameShown(session);
        assert.equal(new URL(await session.url()).pathname, '/games');
        await session.waitForElement('app-games-page');

        const shown = (await windowsTitled('Corvane Launcher')).filter((w) => w.viewable);
        assert.equal(shown.length, 1);
        const wmClass = run('xprop', ['-id', String(shown[0].id), 'WM_CLASS']);
        assert.equal(wmClass.status, 0, wmClass.output);
        const [, instance, windowClass] = /WM_CLASS\(STRING\) = "(.*)", "(.*)"/.exec(wmClass.output) ?? [];
        assert.equal(windowClass, entry.StartupWMClass, wmClass.output);
        assert.equal(instance, 'corvane-launcher');

        // Nothing but the program file was installed: Wine runs the helper the
        // program wrote out into the data folder.
        await writeSetting(session, 1);
        assert.ok(readFileSync(helperIn(profile)).equals(readFileSync(buildHelper)));
      },
      { env: { CORVANE_E2E_LAUNCHER: program, ...wineEnvironment(winePrefix) } },
    );
  },
);

test('self-update of an installed copy: the new program writes out and runs the helper it carries, not the old one', options, async (t) => {
  const prefix = installFresh();
  const program = path.join(prefix, 'bin', 'corvane-launcher');
  const profile = newProfile();
  const env = { CORVANE_E2E_LAUNCHER: program, ...wineEnvironment(winePrefix) };
  const launch = (body) => withLauncher(t, body, { env, profile, keepProfile: true });
  const oldHelper = readFileSync(buildHelper);
  const newHelper = readFileSync(changedHelper);
  assert.ok(!oldHelper.equals(newHelper));
  try {
    // The old program leaves its helper in the data folder.
    await launch(async ({ session }) => {
      await frameShown(session);
      await writeSetting(session, 1);
      assert.ok(readFileSync(helperIn(profile)).equals(oldHelper));
    });
    const oldInode = statSync(helperIn(profile)).ino;

    // Offered once; afterwards the feed has nothing newer, so the updated
    // program starts normally.
    await service.scenario({ route: 'get-launcher-versions', mode: 'status', status: 204 });
    await service.scenario({ route: 'get-launcher-versions', mode: 'ok', times: 1 });
    await service.offerUpdate({ version: '0.1.13', artifact: changedHelperLauncher });
    const newProgram = readFileSync(changedHelperLauncher);
    await launch(async ({ session, exitStatus }) => {
      await waitForDialog(session, 'Update Available', { timeoutMs: 60_000 });
      await clickText(session, 'app-message-dialog button', 'OK');
      await session.waitFor(() => readFileSync(program).equals(newProgram), { what: 'the installed program replaced', timeoutMs: 120_000 });
      // The process goes on as the new program (it replaced itself).
      const pid = Number(readFileSync(path.join(profile, 'exit-status.pid'), 'utf8').split(/\s+/)[0]);
      await session.waitFor(
        () => {
          try {
            return readlinkSync(`/proc/${pid}/exe`) === program;
          } catch {
            return false;
          }
        },
        { what: 'the new program running', timeoutMs: 60_000 },
      );
      assert.equal(await exitStatus(1_000), null);
    });
    // The old helper is still where the old program left it...
    assert.ok(readFileSync(helperIn(profile)).equals(oldHelper));

    // ...and the new program does not run it: it writes out its own first.
    await launch(async ({ session }) => {
      await frameShown(session);
      await writeSetting(session, 2);
      assert.ok(readFileSync(helperIn(profile)).equals(newHelper));
      assert.notEqual(statSync(helperIn(profile)).ino, oldInode);
    });
  } finally {
    await removeProfile(profile);
  }
});
