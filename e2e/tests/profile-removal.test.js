// Removing a test's profile ends what was started for it first: a Wine server
// of the profile's own prefix would run on for minutes and write into the
// removed folder, and a late process would make the profile's folders again.
// The server of a prefix outside the profile, which a test file shares among
// its tests, runs on. Wine's server leaves a folder of its own in the
// account's runtime folder; that goes too.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { newProfile, processesOf, profileEnvironment, removeProfile } from '../lib/launcher.js';
import { removeWinePrefix, wineServerFolder, winePrefixForFile } from '../lib/files.js';

const noWine = spawnSync('wineserver', ['--version'], { stdio: 'ignore' }).error ? 'no wineserver in PATH' : false;
// Without the account's runtime folder, Wine keeps its servers in a /tmp folder
// of a random name; the test runs make that runtime folder, as a login does.
const runtime = `/run/user/${process.getuid()}`;
const noRuntime = noWine || (existsSync(runtime) ? false : `no ${runtime}`);
const shared = winePrefixForFile();

test(
  "removing a profile ends its own Wine server and its other processes, not a shared prefix's server",
  { skip: noRuntime, timeout: 120_000 },
  async () => {
    const profile = newProfile();
    const env = { ...process.env, ...profileEnvironment(profile) };
    const own = path.join(profileEnvironment(profile).XDG_DATA_HOME, 'com.corvane.launcher', 'wineprefix');
    mkdirSync(own, { recursive: true });
    // Servers that stay two minutes without a client, as the program starts them.
    for (const prefix of [own, shared]) {
      const started = spawnSync('wineserver', ['-p120'], { env: { ...env, WINEPREFIX: prefix }, stdio: 'ignore', timeout: 30_000 });
      assert.equal(started.status, 0, `wineserver for ${prefix}`);
    }
    const late = spawn('sleep', ['600'], { env, stdio: 'ignore', detached: true });
    late.unref();
    const ownServer = wineServerFolder(own);
    assert.ok(existsSync(ownServer), ownServer);
    const before = processesOf(profile);
    assert.ok(
      before.some((entry) => entry.wine && entry.prefix === own),
      JSON.stringify(before),
    );
    assert.ok(
      before.some((entry) => entry.pid === late.pid),
      JSON.stringify(before),
    );

    try {
      await removeProfile(profile);
    } finally {
      try {
        process.kill(late.pid, 'SIGKILL');
      } catch {
        // ended
      }
    }

    assert.equal(existsSync(profile), false);
    assert.equal(existsSync(ownServer), false, `${ownServer} is left`);
    const after = processesOf(profile);
    assert.deepEqual(
      after.filter((entry) => entry.prefix !== shared),
      [],
    );
    assert.ok(
      after.some((entry) => entry.wine && entry.prefix === shared),
      "the shared prefix's server runs on",
    );
  },
);

test('removing a Wine prefix ends its server and removes the folder the server kept', { skip: noRuntime, timeout: 120_000 }, async () => {
  const folder = mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-wine-'));
  const prefix = path.join(folder, 'prefix');
  mkdirSync(prefix);
  const started = spawnSync('wineserver', ['-p120'], { env: { ...process.env, WINEPREFIX: prefix }, stdio: 'ignore', timeout: 30_000 });
  assert.equal(started.status, 0);
  const server = wineServerFolder(prefix);
  assert.ok(existsSync(server), server);

  removeWinePrefix(prefix);

  assert.equal(existsSync(prefix), false);
  assert.equal(existsSync(server), false, `${server} is left`);
  rmSync(folder, { recursive: true, force: true });
});
