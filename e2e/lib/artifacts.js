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

export async function saveScreenshot(session, name) {
  const file = path.join(artifactsDir(), `${fileNameFor(name)}.png`);
  writeFileSync(file, await session.screenshot());
  return file;
}
