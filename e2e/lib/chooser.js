// The GTK file chooser that the launcher opens for the page, driven the way a
// user does with the keyboard: the location field (Ctrl+L), a pasted path,
// Enter. The path is pasted, not typed: the field's completion runs while keys
// arrive and can swallow one of them.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { artifactsDir, fileNameFor } from './artifacts.js';

// The shown chooser window's id, or '' while there is none.
export function chooserWindow() {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'Open|Select'], { encoding: 'utf8' }).trim();
  } catch {
    return '';
  }
}

// Waits for the chooser and picks `target` (a file, or a folder in a folder chooser).
export async function chooseInFileChooser(session, target) {
  await session.waitFor(() => chooserWindow(), { what: 'the file chooser' });
  // The chooser takes keys once it has settled and holds the focus.
  await sleep(700);
  // xclip stays behind to serve the clipboard: it must not hold our pipes.
  execFileSync('xclip', ['-selection', 'clipboard'], { input: target, stdio: ['pipe', 'ignore', 'ignore'] });
  execFileSync('xdotool', ['key', 'ctrl+l']);
  await sleep(200);
  execFileSync('xdotool', ['key', 'ctrl+a', 'ctrl+v']);
  await sleep(500);
  execFileSync('xdotool', ['key', 'Return']);
  try {
    await session.waitFor(() => !chooserWindow(), { what: 'the file chooser closed' });
  } catch (error) {
    // The chooser is a window of its own, outside the web view's screenshots.
    saveDisplayShot(`FAILED-chooser-${target}`);
    throw error;
  }
}

// A picture of the whole display, kept with the test artefacts.
export function saveDisplayShot(name) {
  try {
    execFileSync('import', ['-window', 'root', path.join(artifactsDir(), `${fileNameFor(name)}.png`)]);
  } catch {
    // only a help for reading a failure
  }
}
