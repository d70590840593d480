// The front-end in the real window against the local community service:
// start-up behind the booting screen, the header and its pages, the launcher
// news, signing in (and again at the next start with the stored token), the
// offline mode, and the self-update offered at start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import os from 'node:os';
import path from 'node:path';
import { launcherProgram, newProfile, removeProfile, withLauncher } from '../lib/launcher.js';
import { launcherSuite } from '../lib/suite.js';
import { service } from '../lib/service.js';
import { saveScreenshot } from '../lib/artifacts.js';
import { keyringToken } from '../lib/keyring.js';
import {
  clickText,
  closeMenu,
  frameShown,
  openAccountMenu,
  openDialog,
  signIn,
  textsOf,
  typePassword,
  waitForDialog,
  waitForText,
  waitGone,
} from '../lib/ui.js';

const options = launcherSuite({ timeout: 180_000 });

const pathOf = async (session) => new URL(await session.url()).pathname;

const menuTexts = (session) => textsOf(session, '.mat-mdc-menu-panel button .mat-mdc-menu-item-text');

test('start: booting texts, then the header over the games page', options, async (t) => {
  // Hold the update feed so the first booting text can be seen.
  await service.scenario({ route: 'get-launcher-versions', mode: 'delay', delayMs: 2500 });
  await withLauncher(t, async ({ session }) => {
    const booting = await waitForText(session, 'app-booting', /Checking for updates\.\.\./, { intervalMs: 50 });
    assert.ok(booting);
    await saveScreenshot(session, 'booting');
    await frameShown(session);
    assert.equal(await pathOf(session), '/games');
    assert.deepEqual(await textsOf(session, 'app-header a.nav-link'), ['News', 'Games', 'Servers']);
    // Nobody signed in and no token: the catalogue went out without a bearer token.
    const asked = await service.requests({ service: 'launcherApi', route: 'get-applications' });
    assert.ok(asked.length >= 1);
    assert.equal(asked[0].authorization, 'absent');
    await openAccountMenu(session);
    assert.deepEqual(await menuTexts(session), ['Log In']);
    await closeMenu(session);
    // Any other address shows the games page.
    await session.execute(`history.pushState({}, '', '/nowhere'); dispatchEvent(new PopStateEvent('popstate'));`);
    await session.waitFor(async () => (await pathOf(session)) === '/games', { what: 'the redirect to games' });
  });
});

test('home: the launcher news from the service, behind the loading overlay', options, async (t) => {
  await withLauncher(t, async ({ session }) => {
    await frameShown(session);
    await service.scenario({ route: 'get-news', mode: 'delay', delayMs: 1500, match: { category: 'launcher-home' } });
    await clickText(session, 'app-header a', 'News');
    await session.waitForElement('app-home-page app-loading-overlay');
    // The overlay covers the page area below the header; the header stays usable.
    const covered = await session.execute(`
      const header = document.querySelector('app-header mat-toolbar').getBoundingClientRect();
      const main = document.querySelector('.main').getBoundingClientRect();
      return {
        header: document.elementFromPoint(header.left + header.width / 2, header.top + header.height / 2)?.closest('app-header') !== null,
        page: document.elementFromPoint(main.left + 10, main.top + 10)?.closest('app-overlay') !== null,
      };`);
    assert.deepEqual(covered, { header: true, page: true });
    await session.waitForElement('app-home-page app-news-item');
    const titles = await textsOf(session, 'app-news-item a.title');
    assert.equal(titles[0], 'Welcome to the Corvane Launcher');
    assert.equal(titles.length, 3);
    // Outside text shows as typed and runs nothing.
    assert.equal(titles[2], '<img src=x onerror="document.title=\'pwned\'">');
    assert.notEqual(await session.title(), 'pwned');
    const [request] = await service.requests({ route: 'get-news' }).then((all) => all.filter((r) => r.body.includes('launcher-home')));
    assert.equal(request.body, 'data={"category":"launcher-home"}');
    await saveScreenshot(session, 'home-news');
  });
});

test('sign-in: a wrong password is refused, the right one signs in; the next start uses the stored token', options, async (t) => {
  const profile = newProfile();
  try {
    await withLauncher(
      t,
      async ({ session }) => {
        await frameShown(session);
        await signIn(session, 'pilot', 'wrong');
        const refused = await waitForDialog(session, 'Login Failed');
        assert.equal(refused.message, 'Your username or password are incorrect');
        await clickText(session, 'app-message-dialog button', 'OK');
        await waitGone(session, 'app-message-dialog');
        // The login dialog is still open for another try.
        await typePassword(session, 'p&ss=w+rd%1');
        await waitGone(session, 'app-login-dialog');
        await session.waitFor(() => keyringToken() !== null, { what: 'the refresh token in the keyring' });
        // The password reached the service as typed.
        const logins = await service.requests({ route: 'user-login' });
        assert.equal(logins.at(-1).contentType, 'application/x-www-form-urlencoded;');
        // The first sign-in sets the nickname to the user name.
        await waitForText(session, 'app-editable-nickname', /pilot/);
        await openAccountMenu(session);
        assert.deepEqual(await menuTexts(session), ['pilot', 'Log Out']);
        await closeMenu(session);
        // The catalogue is loaded again with the account's bearer token.
        await session.waitFor(
          async () => (await service.requests({ route: 'get-applications' })).some((r) => r.authorization === 'valid'),
          { what: 'a catalogue request with the bearer token' },
        );
        assert.equal(await session.execute(`return localStorage.getItem('refreshToken');`), null);
        await saveScreenshot(session, 'signed-in');
      },
      { profile, keepProfile: true },
    );

    const firstToken = keyringToken();
    await service.reset();
    await withLauncher(
      t,
      async ({ session }) => {
        await frameShown(session);
        const logins = await service.requests({ route: 'user-login' });
        assert.equal(logins.length, 1);
        assert.match(logins[0].body, /^data=\{"refreshToken":/);
        await openAccountMenu(session);
        assert.deepEqual(await menuTexts(session), ['pilot', 'Log Out']);
        // The service answered a new refresh token, which replaced the stored one.
        assert.notEqual(keyringToken(), firstToken);
        await clickText(session, '.mat-mdc-menu-panel button', /Log Out$/);
        await session.waitFor(() => keyringToken() === null, { what: 'the token removed on sign-out' });
        await openAccountMenu(session);
        assert.deepEqual(await menuTexts(session), ['Log In']);
        await closeMenu(session);
        // Signing out keeps the nickname.
        await waitForText(session, 'app-editable-nickname', /pilot/);
      },
      { profile, keepProfile: true },
    );
  } finally {
    await removeProfile(profile);
  }
});

test('offline: a failing catalogue shows the offline mode, and the reload button brings it back', options, async (t) => {
  await service.scenario({ service: 'launcherApi', route: 'get-applications', mode: 'status', status: 503 });
  await withLauncher(t, async ({ session }) => {
    const offline = await waitForDialog(session, 'Server Offline', { timeoutMs: 60_000 });
    assert.equal(offline.message, 'The API server is unavailable. Please try again later.');
    await clickText(session, 'app-message-dialog button', 'OK');
    await frameShown(session);
    const reload = await waitForText(session, 'app-header button', /wifi_off/);
    await saveScreenshot(session, 'offline');
    await service.reset();
    await reload.click();
    const online = await waitForDialog(session, 'Online Again');
    assert.equal(online.message, 'The API server is back online.');
    await clickText(session, 'app-message-dialog button', 'OK');
    await session.waitFor(async () => !(await textsOf(session, 'app-header button')).some((text) => text.includes('wifi_off')), {
      what: 'the offline button gone',
    });
  });
});

test('mirror: a launcher API that stays silent for 8 s is left for its mirror, without a message', options, async (t) => {
  await service.scenario({ service: 'launcherApi', route: 'get-applications', mode: 'hang', ms: 30_000 });
  await withLauncher(t, async ({ session }) => {
    await frameShown(session);
    assert.equal((await service.requests({ service: 'launcherApiMirror', route: 'get-applications' })).length, 1);
    // From then on every launcher API request goes to the mirror: the news, for one.
    await clickText(session, 'app-header a', 'News');
    await session.waitForElement('app-home-page app-news-item');
    const news = await service.requests({ service: 'launcherApiMirror', route: 'get-news' });
    assert.ok(
      news.some((request) => request.body.includes('launcher-home')),
      JSON.stringify(news),
    );
    assert.equal((await service.requests({ service: 'launcherApi', route: 'get-news' })).length, 0);
    assert.equal(await openDialog(session), null);
  });
});

test('update at start: the offer is announced, installed from its dialog, and the new program starts', options, async (t) => {
  // A copy of the launcher is updated, never the build's own program.
  const folder = mkdtempSync(path.join(os.tmpdir(), 'corvane-ui-update-'));
  const copy = path.join(folder, 'corvane-launcher');
  copyFileSync(launcherProgram(), copy);
  chmodSync(copy, 0o755);
  const marker = path.join(folder, 'started-by-update');
  await service.offerUpdate({ version: '0.1.13' });
  try {
    await withLauncher(
      t,
      async ({ session, exitStatus }) => {
        const notice = await waitForDialog(session, 'Update Available', { timeoutMs: 60_000 });
        assert.equal(notice.message, 'A new version of the launcher (v0.1.13) will be installed.');
        await saveScreenshot(session, 'update-available');
        await clickText(session, 'app-message-dialog button', 'OK');
        await session.waitFor(() => existsSync(marker) && readFileSync(marker, 'utf8').includes('corvane-launcher 0.1.13'), {
          what: 'the updated program started',
          timeoutMs: 60_000,
        });
        assert.equal(await exitStatus(30_000), 0);
      },
      { env: { CORVANE_E2E_LAUNCHER: copy, CORVANE_UPDATE_MARKER: marker } },
    );
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

test(
  'update at start: a drip, an oversized length or a replayed signature fails with its message; the launcher goes on',
  options,
  async (t) => {
    const folder = mkdtempSync(path.join(os.tmpdir(), 'corvane-ui-refused-update-'));
    const copy = path.join(folder, 'corvane-launcher');
    copyFileSync(launcherProgram(), copy);
    chmodSync(copy, 0o755);
    const cases = [
      // what the service does, the updater's error
      [
        { scenario: { route: 'files', mode: 'drip-update' } },
        'Operation too slow. Less than 1024 bytes/sec transferred the last 3 seconds',
      ],
      [
        { scenario: { route: 'files', mode: 'oversized-update' } },
        'the update is larger than 536870912 bytes (announced: 10000000000 bytes)',
      ],
      [
        { offer: { signature: 'replayed' } },
        'Signature verification failed: the signature is for "corvane-launcher 0.1.11", not for version 0.1.13',
      ],
    ];
    try {
      for (const [{ scenario, offer = {} }, error] of cases) {
        await service.reset();
        await service.offerUpdate({ version: '0.1.13', ...offer });
        if (scenario) {
          await service.scenario(scenario);
        }
        // The low-speed rule is shortened to 3 s here; the program's own is 60 s.
        await withLauncher(
          t,
          async ({ session }) => {
            await waitForDialog(session, 'Update Available', { timeoutMs: 60_000 });
            await clickText(session, 'app-message-dialog button', 'OK');
            const failed = await waitForDialog(session, 'Update Failed', { timeoutMs: 60_000 });
            assert.equal(failed.message, `Failed to update to v0.1.13 - ${error}`);
            await clickText(session, 'app-message-dialog button', 'OK');
            await frameShown(session);
            assert.equal(await pathOf(session), '/games');
          },
          { env: { CORVANE_E2E_LAUNCHER: copy, CORVANE_UPDATE_LOW_SPEED_TIME: '3' } },
        );
        assert.ok(readFileSync(copy).equals(readFileSync(launcherProgram())), `${error}: the program file is untouched`);
        assert.deepEqual(readdirSync(folder), ['corvane-launcher'], `${error}: nothing left beside it`);
      }
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  },
);

test('update at start: a launcher that cannot replace its own file looks for no update and starts', options, async (t) => {
  // A copy of the launcher in a folder on a read-only file system, as a
  // system install would be: even root cannot write there. e2e/run.sh
  // prepares it for an ordinary account, which may not mount.
  const prepared = process.env.CORVANE_E2E_READ_ONLY_LAUNCHER;
  const folder = prepared ? path.dirname(prepared) : mkdtempSync(path.join(os.tmpdir(), 'corvane-ui-readonly-'));
  const copy = path.join(folder, 'corvane-launcher');
  if (!prepared) {
    try {
      execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=256m', 'tmpfs', folder], { stdio: 'pipe' });
    } catch (error) {
      rmSync(folder, { recursive: true, force: true });
      t.skip(`needs a read-only mount, which was refused: ${error.stderr?.toString().trim() || error.message}`);
      return;
    }
  }
  try {
    if (!prepared) {
      copyFileSync(launcherProgram(), copy);
      chmodSync(copy, 0o755);
      execFileSync('mount', ['-o', 'remount,ro', folder], { stdio: 'pipe' });
    }
    await service.offerUpdate({ version: '0.1.13' });
    await withLauncher(
      t,
      async ({ session, stderr }) => {
        await frameShown(session);
        assert.equal(await pathOf(session), '/games');
        assert.equal(await openDialog(session), null);
        assert.deepEqual(await service.requests({ route: 'files' }), [], 'nothing was downloaded');
        const said = stderr()
          .split('\n')
          .filter((line) => line.includes('cannot update itself'));
        assert.deepEqual(said, [
          `the launcher cannot update itself (cannot create a file in ${folder}: ` +
            'Read-only file system (os error 30)); no update will be looked for',
        ]);
      },
      { env: { CORVANE_E2E_LAUNCHER: copy } },
    );
  } finally {
    if (!prepared) {
      execFileSync('umount', ['-l', folder], { stdio: 'pipe' });
      rmSync(folder, { recursive: true, force: true });
    }
  }
});
