// Screenshots kept as test artefacts in e2e/artifacts (or CORVANE_E2E_ARTIFACTS).
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { encodePng } from '../../tools/community-service/src/images.js';
import { dumpScreen, readScreenDump } from './screen.js';

const DEFAULT_DIR = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'artifacts');

export function artifactsDir() {
  const dir = process.env.CORVANE_E2E_ARTIFACTS || DEFAULT_DIR;
  mkdirSync(dir, { recursive: true });
  return dir;
}

export function fileNameFor(text) {
  return (
    text
      .replace(/[^A-Za-z0-9._-]+/g, '-')
      .replace(/^-+|-+$/g, '')
      .slice(0, 120) || 'screen'
  );
}

// Waits (briefly, and never failing) for the page's fonts and a painted frame,
// so the picture shows what a user would see.
export async function saveScreenshot(session, name) {
  const file = path.join(artifactsDir(), `${fileNameFor(name)}.png`);
  await session
    .executeAsync(
      `
    const done = arguments[arguments.length - 1];
    const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    Promise.race([document.fonts.ready.then(painted), new Promise((r) => setTimeout(r, 3000))]).then(() => done(true), () => done(false));`,
      [],
      10_000,
    )
    .catch(() => {});
  writeFileSync(file, await pictureOf(session));
  return file;
}

// WebKit's snapshot of a page painted without GPU compositing can stay
// unanswered while nothing on the page changes; the picture is then taken
// from the X server instead, so a missing artefact never fails a test.
async function pictureOf(session) {
  try {
    return await session.screenshot(20_000);
  } catch (error) {
    const picture = await screenPicture();
    if (!picture) throw error;
    return picture;
  }
}

async function screenPicture() {
  try {
    return pngOfWindowDump(await dumpScreen({ timeoutMs: 20_000 }));
  } catch {
    return null;
  }
}

// An xwd dump of a 24- or 32-bit TrueColor screen as PNG; null for another.
export function pngOfWindowDump(dump) {
  const screen = readScreenDump(dump);
  if (!screen) return null;
  const { width, height, bytesPerLine, step, red, green, blue, pixels } = screen;
  const rows = Buffer.alloc(height * (1 + width * 3));
  for (let y = 0; y < height; y += 1) {
    const out = y * (1 + width * 3);
    for (let x = 0; x < width; x += 1) {
      const at = y * bytesPerLine + x * step;
      rows[out + 1 + x * 3] = pixels[at + red];
      rows[out + 2 + x * 3] = pixels[at + green];
      rows[out + 3 + x * 3] = pixels[at + blue];
    }
  }
  return encodePng(width, height, 2, rows);
}
