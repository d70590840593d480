// Nothing of a killed launcher enters a game: the launcher is killed
// (SIGKILL, no code of it runs) while 7-Zip extracts a package and while an
// update's patch package is being applied; the tools it started end with it,
// and the next start installs exactly the version's files, with no temporary
// file of ours left anywhere. Also: a manifest answer too large for any real
// manifest is refused and leaves no file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, lstatSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { dataFolderOf, launcherProgram, newProfile, removeProfile, startLauncher, withLauncher } from '../lib/launcher.js';
import { launcherSuite } from '../lib/suite.js';
import { fixtureTree, service } from '../lib/service.js';
import { clickText, openGame, openManage, waitForDialog } from '../lib/ui.js';
import { filesBelow, wineEnvironment, winePrefixForFile } from '../lib/files.js';

const options = launcherSuite({ timeout: 1_500_000 });

const winePrefix = winePrefixForFile();

// Names of our temporaries: unpack staging folders, patcher files and write
// probes (".corvane-..."), crash-safe writes (".name.tmp-<pid>-<n>-<hex>"),
// update files beside the program (".name.update-...").
const OURS = [/^\.corvane-/, /^\..+\.tmp-\d+-\d+-[0-9a-f]+$/, /^\..+\.update-/];
const isOurs = (name) => OURS.some((pattern) => pattern.test(name));

// Every entry below `folder` (links not followed) whose name is ours.
function temporariesBelow(folder) {
  if (!existsSync(folder)) return [];
  const found = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (isOurs(entry.name)) found.push(full);
      if (entry.isDirectory() && !lstatSync(full).isSymbolicLink()) walk(full);
    }
  };
  walk(folder);
  return found;
}

// A 7zz in front of the real one that, for the first extraction whose
// folder and archive ("$PWD $archive") match the hold file's pattern, extracts it fully and then stays running
// (as a long extraction would), its pid in the hold file's ".pid". The test
// kills the launcher then, without depending on how fast anything is.
function holdingSevenZip(folder) {
  mkdirSync(folder, { recursive: true });
  const program = path.join(folder, '7zz');
  writeFileSync(
    program,
    `#!/bin/sh
hold="${path.join(folder, 'hold')}"
/usr/bin/7zz "$@"
status=$?
for last; do :; done
if [ -f "$hold" ] && [ ! -e "$hold.pid" ]; then
  case "$PWD $last" in
    $(cat "$hold")) echo $$ > "$hold.pid.new"; mv "$hold.pid.new" "$hold.pid"; exec sleep 100000 ;;
  esac
fi
exit $status
`,
  );
  chmodSync(program, 0o755);
  return {
    folder,
    holdAt(pattern) {
      rmSync(path.join(folder, 'hold.pid'), { force: true });
      writeFileSync(path.join(folder, 'hold'), pattern);
    },
    heldPid: () => (existsSync(path.join(folder, 'hold.pid')) ? Number(readFileSync(path.join(folder, 'hold.pid'), 'utf8')) : null),
  };
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    const state = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1]?.[0];
    return state !== 'Z';
  } catch {
    return false;
  }
}

// Starts the launcher, runs `body` until the 7zz in front holds, then kills
// the launcher with SIGKILL. Answers the held 7zz's pid.
async function killWhileHeld(profile, env, sevenZip, body) {
  const launcher = await startLauncher({ profile, env, keepProfile: true });
  let held = null;
  try {
    await body(launcher.session);
    await launcher.session.waitFor(() => (held = sevenZip.heldPid()) !== null, {
      what: '7-Zip holding after its extraction',
      timeoutMs: 600_000,
    });
    const pid = Number(readFileSync(path.join(profile, 'exit-status.pid'), 'utf8').split(/\s+/)[0]);
    process.kill(pid, 'SIGKILL');
    assert.equal(await launcher.exitStatus(60_000), 128 + 9);
  } finally {
    try {
      await launcher.stop();
    } catch {
      // the window went with the killed program
    }
  }
  return held;
}

// Only the game's own files: paths.ini is written by the install.
function assertExactlyTheVersion(installFolder, tree) {
  const installed = filesBelow(installFolder).filter((file) => file !== 'Data/paths.ini');
  assert.deepEqual(installed, filesBelow(tree));
  for (const file of installed) {
    assert.ok(readFileSync(path.join(installFolder, file)).equals(readFileSync(path.join(tree, file))), `${file} differs`);
  }
}

test('a launcher killed while 7-Zip extracts and while an update patches leaves nothing that enters the game', options, async (t) => {
  await service.setCurrentVersions({ 'imr/release': '1.0.0.0' });
  const profile = newProfile();
  const dataFolder = dataFolderOf(profile);
  const installFolder = path.join(dataFolder, 'games', 'imr', 'release');
  const temp = path.join(installFolder, 'Temp');
  const sevenZip = holdingSevenZip(path.join(profile, 'tools'));
  const env = { ...wineEnvironment(winePrefix), PATH: `${sevenZip.folder}:${process.env.PATH}` };
  try {
    // 1. Killed while a game package is being extracted into Temp.
    sevenZip.holdAt('*/Temp/.corvane-unpack-*');
    const extracting = await killWhileHeld(profile, env, sevenZip, async (session) => {
      await openGame(session, 'Iron Meridian');
      await clickText(session, 'app-games-page button', 'Install');
    });
    // 7-Zip ends with the launcher (only a hang ends this wait).
    const deadline = Date.now() + 60_000;
    while (alive(extracting) && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 50));
    assert.equal(alive(extracting), false, '7-Zip outlived the killed launcher');
    const staged = readdirSync(temp).filter((name) => name.startsWith('.corvane-unpack-'));
    assert.equal(staged.length, 1, 'the killed extraction left its full staging folder in Temp');
    assert.ok(filesBelow(path.join(temp, staged[0])).length > 0);

    // 2. The next start installs exactly 1.0.0.0.
    rmSync(path.join(sevenZip.folder, 'hold'));
    await withLauncher(
      t,
      async ({ session }) => {
        await openGame(session, 'Iron Meridian');
        await clickText(session, 'app-games-page button', 'Install');
        await waitForDialog(session, 'Install complete', { timeoutMs: 400_000 });
        await clickText(session, 'app-install-completed-dialog button', 'OK');
      },
      { profile, env, keepProfile: true },
    );
    assertExactlyTheVersion(installFolder, fixtureTree('imr', '1.0.0.0'));

    // 3. Killed while the update to 1.1.0.0 patches: its patch package is
    // unpacked and held; the patcher's own half-written archive is what a
    // kill while it writes leaves in Temp/Data (the patch of the fixture's
    // archive is too quick to be caught at that moment).
    await service.setCurrentVersions({ 'imr/release': '1.1.0.0' });
    sevenZip.holdAt('*.patch.*');
    await killWhileHeld(profile, env, sevenZip, async (session) => {
      await openGame(session, 'Iron Meridian');
      await openManage(session, 'Check for Updates');
      await clickText(session, 'app-games-page button', 'Update', { timeoutMs: 30_000 });
    });
    mkdirSync(path.join(temp, 'Data'), { recursive: true });
    writeFileSync(path.join(temp, 'Data', '.corvane-0a1b2c3d4e5f.tmp'), Buffer.alloc(1 << 20, 0x4d));

    // 4. The next start updates to exactly 1.1.0.0.
    rmSync(path.join(sevenZip.folder, 'hold'));
    await withLauncher(
      t,
      async ({ session }) => {
        await openGame(session, 'Iron Meridian');
        await clickText(session, 'app-games-page button', 'Update', { timeoutMs: 30_000 });
        await waitForDialog(session, 'Install complete', { timeoutMs: 400_000 });
        await clickText(session, 'app-install-completed-dialog button', 'OK');
      },
      { profile, env, keepProfile: true },
    );
    assertExactlyTheVersion(installFolder, fixtureTree('imr', '1.1.0.0'));
    assert.deepEqual(temporariesBelow(profile), [], 'no temporary of ours in the install base, data or documents folders');
    assert.deepEqual(temporariesBelow(path.join(winePrefix, 'drive_c', 'users')), [], "none in the games' documents");
    assert.deepEqual(readdirSync(path.dirname(launcherProgram())).filter(isOurs), [], 'none beside the program');
  } finally {
    await removeProfile(profile);
  }
});

for (const announce of [true, false]) {
  test(
    `a manifest answer larger than any real manifest is refused and leaves no file (${announce ? 'with' : 'without'} a length)`,
    options,
    async (t) => {
      await service.setCurrentVersions({ 'imr/release': '1.0.0.0' });
      await service.scenario({
        route: 'get-package',
        mode: 'oversized',
        match: { name: 'manifest.xml' },
        extraBytes: 17 * 1024 * 1024,
        announce,
      });
      const profile = newProfile();
      const dataFolder = dataFolderOf(profile);
      try {
        await withLauncher(
          t,
          async ({ session }) => {
            await openGame(session, 'Iron Meridian');
            await clickText(session, 'app-games-page button', 'Install');
            const failed = await waitForDialog(session, 'Install failed', { timeoutMs: 120_000 });
            assert.match(failed.message, /manifest\.xml/);
            assert.match(failed.message, announce ? /announced \d+ bytes for manifest\.xml/ : /grew past/);
            assert.match(failed.message, /16777216 bytes/);
            await clickText(session, 'app-message-dialog button', 'OK');
            const cached = existsSync(dataFolder) ? filesBelow(dataFolder).filter((file) => file.endsWith('manifest.xml')) : [];
            assert.deepEqual(cached, [], 'no manifest file stays in the package cache');
          },
          { profile, env: wineEnvironment(winePrefix) },
        );
      } finally {
        await removeProfile(profile);
      }
    },
  );
}
