// Removing a test's profile ends what was started for it first: a Wine server
// of the profile's own prefix would run on for minutes and write into the
// removed folder, and a late process would make the profile's folders again.
// The server of a prefix outside the profile, which a test file shares among
// its tests, runs on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { newProfile, processesOf, profileEnvironment, removeProfile } from '../lib/launcher.js';
import { winePrefixForFile } from '../lib/files.js';

const noWine = spawnSync('wineserver', ['--version'], { stdio: 'ignore' }).error ? 'no wineserver in PATH' : false;
const shared = winePrefixForFile();

test(
  "removing a profile ends its own Wine server and its other processes, not a shared prefix's server",
  { skip: noWine, timeout: 120_000 },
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
