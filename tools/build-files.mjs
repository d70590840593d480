// File helpers shared by the build's Node tools (front-end/tools, tools/embed).
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

// Every regular file below `folder`, recursively.
export function listFiles(folder) {
  const files = [];
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) files.push(...listFiles(path));
    else if (entry.isFile()) files.push(path);
  }
  return files;
}

// Rewrites `file` only when its text changes, so that an unchanged output
// does not look changed to the build.
export function writeIfChanged(file, text) {
  let old = null;
  try {
    old = readFileSync(file, 'utf8');
  } catch {
    // absent: write it
  }
  if (old !== text) writeFileSync(file, text);
}
