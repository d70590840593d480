// Finding and using the launcher's screens the way a user does: by the texts
// they show. Clicks and typing go through WebDriver to the real window.
import assert from 'node:assert/strict';
import { chooseInFileChooser } from './chooser.js';
import { keyringToken } from './keyring.js';

// The elements matching css whose text content, trimmed, equals text (or
// matches it when text is a RegExp).
export async function findByText(session, css, text) {
  const elements = await session.findAll(css);
  const found = [];
  for (const element of elements) {
    const content = (await element.property('textContent')) ?? '';
    const trimmed = content.trim();
    if (text instanceof RegExp ? text.test(trimmed) : trimmed === text) {
      found.push(element);
    }
  }
  return found;
}

// Waits for one visible element matching css and text, and answers it.
export async function waitForText(session, css, text, options = {}) {
  let match = null;
  await session.waitFor(
    async () => {
      for (const element of await findByText(session, css, text)) {
        if (await element.displayed().catch(() => false)) {
          match = element;
          return true;
        }
      }
      return false;
    },
    { what: `${css} showing ${text}`, ...options },
  );
  return match;
}

// Clicks the element once it takes clicks: a menu or dialog that is still
// opening lies under its animation for a moment. The click is sent once, when
// the element is enabled and is what lies on top at its centre; a click that
// WebDriver reports as failed may still have arrived, so it is not repeated.
export async function clickText(session, css, text, options = {}) {
  let target = null;
  await session.waitFor(
    async () => {
      for (const element of await findByText(session, css, text)) {
        if (!(await element.displayed().catch(() => false)) || !(await element.enabled().catch(() => false))) continue;
        const onTop = await session
          .execute(
            `
        const element = arguments[0];
        const box = element.getBoundingClientRect();
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        return hit !== null && (hit === element || element.contains(hit));`,
            [element],
          )
          .catch(() => false);
        if (onTop) {
          target = element;
          return true;
        }
      }
      return false;
    },
    { what: `a clickable ${css} showing ${text}`, ...options },
  );
  await target.click();
  return target;
}

// The texts of every element matching css, in document order, with each run
// of white space made one blank (an icon's name and a label: "login Log In").
export function textsOf(session, css) {
  return session.execute('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.replace(/\\s+/g, " ").trim());', [
    css,
  ]);
}

// Waits until no element matches css.
export function waitGone(session, css, options = {}) {
  return session.waitFor(() => session.execute('return document.querySelector(arguments[0]) === null;', [css]), {
    what: `${css} gone`,
    ...options,
  });
}

// The open dialog's title and message, or null while none is open.
export function openDialog(session) {
  return session.execute(`
    const dialogs = document.querySelectorAll('mat-dialog-container');
    const last = dialogs[dialogs.length - 1];
    if (!last) return null;
    const text = (css) => last.querySelector(css)?.textContent.trim() ?? null;
    return { title: text('[mat-dialog-title], .mat-mdc-dialog-title'), message: text('mat-dialog-content p, .mat-mdc-dialog-content p') };`);
}

// Waits for a dialog with this title and answers { title, message }.
export async function waitForDialog(session, title, options = {}) {
  let shown = null;
  await session.waitFor(
    async () => {
      shown = await openDialog(session);
      return shown !== null && shown.title === title;
    },
    { what: `the dialog "${title}"`, ...options },
  );
  return shown;
}

// Presses and lets go of one key (a WebDriver key code such as KEY.escape) in
// the window, wherever the focus is, as the keyboard would.
export const KEY = { escape: '\uE00C' };
export async function pressKey(session, key) {
  await session.command('POST', '/actions', {
    actions: [
      {
        type: 'key',
        id: 'keyboard',
        actions: [
          { type: 'keyDown', value: key },
          { type: 'keyUp', value: key },
        ],
      },
    ],
  });
  await session.command('DELETE', '/actions');
}

// A mouse click at a point of the window's page (from its top left corner),
// on whatever lies on top there.
export async function clickAt(session, x, y) {
  await session.command('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', x, y, origin: 'viewport' },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ],
  });
  await session.command('DELETE', '/actions');
}

// Waits until the front-end has finished starting: the header is shown.
export function frameShown(session, options = {}) {
  return session.waitForElement('app-header mat-toolbar', { timeoutMs: 60_000, ...options });
}

// Opens a game on the games page from its tile, once the front-end has started.
export async function openGame(session, name) {
  await frameShown(session);
  await (await session.waitForElement(`app-games-page .tile img[alt="${name}"]`)).click();
  await waitForText(session, 'app-games-page .game-name', name);
}

// Chooses an entry of the games page's "Manage" menu, closing a menu left open first.
export async function openManage(session, entry) {
  await session.execute(`document.querySelector('.cdk-overlay-backdrop')?.click();`);
  await clickText(session, 'app-games-page button', /Manage$/);
  await clickText(session, '.mat-mdc-menu-panel button', new RegExp(`${entry}$`));
}

// Imports the open game from its program in a folder of the user's, chosen in
// the file chooser, and answers once the import said it succeeded.
export async function importGame(session, program) {
  await clickText(session, 'app-games-page button', 'Import');
  await chooseInFileChooser(session, program);
  const imported = await waitForDialog(session, 'Import success', { timeoutMs: 120_000 });
  assert.equal(imported.message, 'The game has been imported successfully.');
  await clickText(session, 'app-message-dialog button', 'OK');
}

// Presses the open game's "Install" (or "Update", when `button` says so) and
// waits until the install has completed, its closing dialog answered.
export async function installGame(session, button = 'Install', { timeoutMs = 400_000 } = {}) {
  await clickText(session, 'app-games-page button', button);
  await waitForDialog(session, 'Install complete', { timeoutMs });
  await clickText(session, 'app-install-completed-dialog button', 'OK');
}

// Has the catalogue asked again for the open game's versions, and installs the
// update it then offers.
export async function updateGame(session, options) {
  await openManage(session, 'Check for Updates');
  await installGame(session, 'Update', options);
}

// Waits until the open game shows `version` as its installed one in "Manage"
// and offers "Update" (the catalogue holds a newer version).
export async function waitForUpdateFrom(session, version) {
  await waitForText(session, 'app-games-page button', 'Update');
  await clickText(session, 'app-games-page button', /Manage$/);
  await waitForText(session, '.mat-mdc-menu-panel button', new RegExp(`v${version.replaceAll('.', '\\.')}$`));
}

// Sets the player's nickname in the header's editor (playing needs one).
export async function setNickname(session, name) {
  await clickText(session, 'app-editable-nickname button', 'Set Nickname');
  const [field] = await session.findAll('app-editable-nickname input');
  await field.sendKeys(name);
  await clickText(session, 'app-editable-nickname button', 'check');
  await waitForText(session, 'app-editable-nickname .nickname', name);
}

// The header's account menu.
export async function openAccountMenu(session) {
  await clickText(session, 'app-header button', /account_circle/);
  await session.waitForElement('.mat-mdc-menu-panel');
}

export async function closeMenu(session) {
  await session.execute(`document.querySelector('.cdk-overlay-backdrop')?.click();`);
  await waitGone(session, '.mat-mdc-menu-panel');
}

// Signs in from the account menu's login dialog (the dialog stays open when the sign-in is refused).
export async function signIn(session, username, password) {
  await openAccountMenu(session);
  await clickText(session, '.mat-mdc-menu-panel button', /Log In$/);
  await session.waitForElement('app-login-dialog input[type=password]');
  // The dialog puts the focus into its first field once it has opened; keys
  // sent before that could land in the wrong field.
  await session.waitFor(
    () => session.execute(`return document.activeElement === document.querySelector('app-login-dialog input:not([type=password])');`),
    { what: 'the login dialog open' },
  );
  const [user] = await session.findAll('app-login-dialog input:not([type=password])');
  await user.sendKeys(username);
  await typePassword(session, password);
}

// Replaces the login dialog's password and presses "OK".
export async function typePassword(session, password) {
  const [secret] = await session.findAll('app-login-dialog input[type=password]');
  await secret.clear();
  await secret.sendKeys(password);
  await session.waitFor(
    () => session.execute(`return document.querySelector('app-login-dialog input[type=password]').value === arguments[0];`, [password]),
    { what: 'the password typed' },
  );
  await clickText(session, 'app-login-dialog button', 'OK');
}

// Signs in once the front-end has started, and waits until the dialog has
// closed and the account's token is in the keyring.
export async function signedIn(session, username, password) {
  await frameShown(session);
  await signIn(session, username, password);
  await waitGone(session, 'app-login-dialog');
  await session.waitFor(() => keyringToken() !== null, { what: 'signed in' });
}
