// Finding and using the launcher's screens the way a user does: by the texts
// they show. Clicks and typing go through WebDriver to the real window.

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
  await session.waitFor(async () => {
    for (const element of await findByText(session, css, text)) {
      if (await element.displayed().catch(() => false)) {
        match = element;
        return true;
      }
    }
    return false;
  }, { what: `${css} showing ${text}`, ...options });
  return match;
}

// Clicks the element once it takes clicks: a menu or dialog that is still
// opening answers "element not interactable" for a moment.
export async function clickText(session, css, text, options = {}) {
  let clicked = null;
  await session.waitFor(async () => {
    const element = await waitForText(session, css, text, options);
    try {
      await element.click();
      clicked = element;
      return true;
    } catch {
      return false;
    }
  }, { what: `a click on ${css} showing ${text}`, ...options });
  return clicked;
}

// The texts of every element matching css, in document order, with each run
// of white space made one blank (an icon's name and a label: "login Log In").
export function textsOf(session, css) {
  return session.execute(
    'return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.replace(/\\s+/g, " ").trim());', [css]);
}

// Waits until no element matches css.
export function waitGone(session, css, options = {}) {
  return session.waitFor(
    () => session.execute('return document.querySelector(arguments[0]) === null;', [css]),
    { what: `${css} gone`, ...options });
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
  await session.waitFor(async () => {
    shown = await openDialog(session);
    return shown !== null && shown.title === title;
  }, { what: `the dialog "${title}"`, ...options });
  return shown;
}

// Waits until the front-end has finished starting: the header is shown.
export function frameShown(session, options = {}) {
  return session.waitForElement('app-header mat-toolbar', { timeoutMs: 60_000, ...options });
}
