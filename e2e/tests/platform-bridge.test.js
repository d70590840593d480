// The platform services through the real page bridge of the real window:
// granted calls work, refused ones answer with their text and change nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { dataFolderOf, launcherProgram, newProfile, removeProfile, withLauncher } from '../lib/launcher.js';
import { launcherSuite } from '../lib/suite.js';
import { service } from '../lib/service.js';
import { pageReady, platformCall } from '../lib/page.js';
import { keyringToken } from '../lib/keyring.js';

const options = launcherSuite({ timeout: 180_000 });

// Runs body({ session, profile, call, scratch }) on a launcher whose page is
// ready; call(service, operation, args) answers { value } or { error }.
function withBridge(t, body, options = {}) {
  return withLauncher(
    t,
    async ({ session, profile }) => {
      await pageReady(session);
      const scratch = path.join(profile, 'scratch');
      mkdirSync(scratch);
      await body({ session, profile, scratch, call: (...request) => platformCall(session, ...request) });
    },
    options,
  );
}

test('path: the local-data folder, joins and parents', options, async (t) => {
  await withBridge(t, async ({ profile, call }) => {
    assert.deepEqual(await call('path', 'resolve_directory', { directory: 'AppLocalData' }), {
      value: dataFolderOf(profile),
    });
    assert.deepEqual(await call('path', 'join', { parts: ['/base', 'games\\cvf', 'live'] }), {
      value: '/base/games/cvf/live',
    });
    assert.deepEqual(await call('path', 'dirname', { path: '/base/games/game.exe' }), { value: '/base/games' });
  });
});

test('fs: granted operations work anywhere on the disk', options, async (t) => {
  await withBridge(t, async ({ scratch, call }) => {
    const file = path.join(scratch, 'Data', 'paths.ini');
    assert.deepEqual(await call('fs', 'mkdir', { path: path.join(scratch, 'Data'), recursive: true }), { value: null });
    assert.deepEqual(await call('fs', 'write_file', { path: file, data: '[paths]\n' }), { value: null });
    assert.equal(readFileSync(file, 'utf8'), '[paths]\n');
    assert.deepEqual(await call('fs', 'read_text_file', { path: file }), { value: '[paths]\n' });
    assert.deepEqual(await call('fs', 'exists', { path: file }), { value: true });
    const stat = await call('fs', 'stat', { path: file });
    assert.equal(stat.value.size, 8);
    assert.equal(typeof stat.value.dev, 'number');
  });
});

test('refused operations and programs answer with their text and have no effect', options, async (t) => {
  await withBridge(t, async ({ scratch, call }) => {
    const victim = path.join(scratch, 'precious.txt');
    writeFileSync(victim, 'keep');
    const marker = path.join(scratch, 'marker');
    const cases = [
      ['fs', 'read_file', { path: victim }, 'fs.read_file not allowed'],
      ['fs', 'write_text_file', { path: victim, data: 'gone' }, 'fs.write_text_file not allowed'],
      ['shell', 'kill', { pid: 1 }, 'shell.kill not allowed'],
      ['shell', 'execute', { program: 'sh', args: ['-c', `touch ${marker}`] }, 'program not allowed: sh'],
      ['shell', 'spawn', { program: 'touch', args: [marker] }, 'program not allowed: touch'],
      ['menu', 'new', {}, 'menu.new not allowed'],
    ];
    for (const [service, operation, args, error] of cases) {
      assert.deepEqual(await call(service, operation, args), { error }, `${service}.${operation}`);
    }
    assert.equal(readFileSync(victim, 'utf8'), 'keep');
    assert.equal(existsSync(marker), false);
  });
});

test('window: the monitor that holds the window, in physical pixels', options, async (t) => {
  await withBridge(t, async ({ call }) => {
    const { value } = await call('window', 'current_monitor', {});
    assert.ok(value.size.width > 0 && value.size.height > 0, JSON.stringify(value));
    assert.equal(value.scaleFactor, 1);
  });
});

test('event: listening to the download progress is granted', options, async (t) => {
  await withBridge(t, async ({ call }) => {
    const { value } = await call('event', 'listen', { event: 'download-progress' });
    assert.ok(value !== undefined);
  });
});

test('credential: the refresh token lives in the keyring, never in local storage', options, async (t) => {
  await withBridge(t, async ({ session, call }) => {
    assert.deepEqual(await call('credential', 'set', { token: 'e2e-token-\u00e9' }), { value: null });
    assert.equal(keyringToken(), 'e2e-token-\u00e9');
    assert.deepEqual(await call('credential', 'get', {}), { value: 'e2e-token-\u00e9' });
    assert.doesNotMatch(await session.execute('return JSON.stringify(localStorage);'), /e2e-token/);
    assert.deepEqual(await call('credential', 'delete', {}), { value: null });
    assert.equal(keyringToken(), null);
    assert.deepEqual(await call('credential', 'get', {}), { value: null });
  });
});

test('the store moves a token found in local storage to the keyring, once', options, async (t) => {
  const profile = newProfile();
  try {
    await withLauncher(
      t,
      async ({ session, exitStatus }) => {
        await pageReady(session);
        await session.execute(`localStorage.setItem('refreshToken', 'legacy-e2e-token'); return true;`);
        await session.command('DELETE', '/window').catch(() => {});
        assert.equal(await exitStatus(30_000), 0);
      },
      { profile, keepProfile: true },
    );
    // The service does not know this token: keep its sign-in unanswered, so
    // the front-end leaves the token stored while the test looks at it.
    await service.scenario({ route: 'user-login', mode: 'hang', ms: 30_000 });
    await withLauncher(
      t,
      async ({ session }) => {
        const call = (...request) => platformCall(session, ...request);
        await pageReady(session);
        await session.waitFor(() => keyringToken() === 'legacy-e2e-token', { what: 'the token in the keyring' });
        // The page takes its copy out once the keyring has answered it, a
        // round trip after the keyring holds the token.
        await session.waitFor(async () => (await session.execute(`return localStorage.getItem('refreshToken');`)) === null, {
          what: 'the token gone from local storage',
        });
        assert.equal(keyringToken(), 'legacy-e2e-token');
        assert.deepEqual(await call('credential', 'delete', {}), { value: null });
      },
      { profile, keepProfile: true },
    );
  } finally {
    await removeProfile(profile);
  }
});

test('updater: no offer, then offers signed with another key or tampered change nothing', options, async (t) => {
  // A copy of the launcher in a folder it may write, as an update needs; the
  // build folder may belong to another account.
  const folder = mkdtempSync(path.join(os.tmpdir(), 'corvane-refused-update-'));
  const program = path.join(folder, 'corvane-launcher');
  copyFileSync(launcherProgram(), program);
  chmodSync(program, 0o755);
  try {
    await withBridge(
      t,
      async ({ call }) => {
        assert.deepEqual(await call('updater', 'check', {}), { value: { available: false } });
        const before = readFileSync(program);
        for (const [signature, expected] of [
          ['other-key', /key/i],
          ['corrupt', /signature/i],
        ]) {
          await service.offerUpdate({ version: '0.1.13', signature });
          const offer = await call('updater', 'check', {});
          assert.equal(offer.value.version, '0.1.13');
          assert.equal(offer.value.currentVersion, '0.1.12');
          const installed = await call('updater', 'download_and_install', { id: offer.value.id, event: 'e2e-update' });
          assert.equal(typeof installed.error, 'string', JSON.stringify(installed));
          assert.match(installed.error, expected, signature);
          assert.ok(readFileSync(program).equals(before), `${signature}: the program file is unchanged`);
        }
      },
      { env: { CORVANE_E2E_LAUNCHER: program } },
    );
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

test('updater: a good update replaces the program file and the new copy starts', options, async (t) => {
  // A copy of the launcher is updated, never the build's own program.
  const folder = mkdtempSync(path.join(os.tmpdir(), 'corvane-update-'));
  const copy = path.join(folder, 'corvane-launcher');
  copyFileSync(launcherProgram(), copy);
  chmodSync(copy, 0o755);
  const marker = path.join(folder, 'started-by-update');
  try {
    await withLauncher(
      t,
      async ({ session, exitStatus }) => {
        await pageReady(session);
        await service.offerUpdate({ version: '0.1.13' });
        const offer = await platformCall(session, 'updater', 'check', {});
        assert.equal(offer.value.version, '0.1.13');
        const outcome = await session
          .executeAsync(
            `
        const [id, done] = arguments;
        const bridge = window.__CORVANE_BRIDGE__;
        const events = [];
        bridge.listen('e2e-update', (e) => events.push(e.payload)).then(() =>
          bridge.call('updater', 'download_and_install', { id, event: 'e2e-update' }).then(
            (value) => done({ value, events }), (error) => done({ error, events })));`,
            [offer.value.id],
            60_000,
          )
          .catch((error) => ({ lost: String(error) }));
        // The launcher ends right after answering; the answer may or may not reach the test.
        if (outcome.events) {
          assert.equal(outcome.error, undefined, JSON.stringify(outcome));
          assert.equal(outcome.events[0].event, 'Started');
          assert.equal(outcome.events.at(-1).event, 'Finished');
        }
        // The stand-in program the update installed records its start and ends with 0.
        await session.waitFor(() => existsSync(marker) && readFileSync(marker, 'utf8').includes('corvane-launcher 0.1.13'), {
          what: 'the updated program started',
          timeoutMs: 30_000,
        });
        assert.equal(await exitStatus(30_000), 0);
        assert.match(readFileSync(copy, 'utf8'), /^#!\/bin\/sh/);
      },
      { env: { CORVANE_E2E_LAUNCHER: copy, CORVANE_UPDATE_MARKER: marker } },
    );
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

test('shell: cmd runs under Wine and its exit code comes back whole', options, async (t) => {
  await withBridge(t, async ({ call }) => {
    const answer = await call('shell', 'execute', { program: 'cmd', args: ['/c', 'echo', 'hello', '&&', 'exit', '3010'] }, 180_000);
    assert.equal(answer.value.code, 3010, JSON.stringify(answer));
    assert.match(answer.value.stdout, /hello/);
  });
});

test('dialog: the file chooser opens, and cancelling it answers null', options, async (t) => {
  await withBridge(t, async ({ session }) => {
    const pending = platformCall(session, 'dialog', 'open', { directory: true, multiple: false });
    await session.waitFor(
      () => {
        try {
          return execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'Open|Select'], { encoding: 'utf8' }).trim();
        } catch {
          return '';
        }
      },
      { what: 'the file chooser' },
    );
    execFileSync('xdotool', ['key', 'Escape']);
    assert.deepEqual(await pending, { value: null });
  });
});
