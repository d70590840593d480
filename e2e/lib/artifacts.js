// Screenshots kept as test artefacts in e2e/artifacts (or CORVANE_E2E_ARTIFACTS).
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const DEFAULT_DIR = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'artifacts');

export function artifactsDir() {
  const dir = process.env.CORVANE_E2E_ARTIFACTS || DEFAULT_DIR;
  mkdirSync(dir, { recursive: true });
  return dir;
}

export function fileNameFor(text) {
  return text.replace(/[^A-Za-z0-9._-]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 120) || 'screen';
}

// Waits (briefly, and never failing) for the page's fonts and a painted frame,
// so the picture shows what a user would see.
export async function saveScreenshot(session, name) {
  const file = path.join(artifactsDir(), `${fileNameFor(name)}.png`);
  await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    Promise.race([document.fonts.ready.then(painted), new Promise((r) => setTimeout(r, 3000))]).then(() => done(true), () => done(false));`,
    [], 10_000).catch(() => {});
  writeFileSync(file, await session.screenshot());
  return file;
}
