import { Platform } from '../../services/platform';
import { pathComponents } from './path-pieces';

/**
 * A name for comparing as Windows does: each character upper-cased on its
 * own, so that names differing only in letter case compare equal while no
 * character turns into two ("ß" stays "ß").
 */
function upcased(name: string): string {
  return Array.from(name, (character) => {
    const upper = character.toUpperCase();
    return Array.from(upper).length === 1 ? upper : character;
  }).join('');
}

/**
 * A host path as the games' world names it: through drive Z:, which Wine maps
 * to the host's root folder. Wine's `cmd` and `start` read an argument that
 * begins with "/" as one of their own switches, and a program started by its
 * host path sees that path as its own name, where it would look for the
 * files beside it.
 */
export function toWindowsPath(path: string): string {
  return path.startsWith('/') ? `Z:${path.replaceAll('/', '\\')}` : path;
}

/** Whether two names from the games' world name the same file on Windows. */
export function isSameWorldName(first: string, second: string): boolean {
  return upcased(first) === upcased(second);
}

/**
 * The entry of `folder` whose name differs from `piece` at most in letter
 * case, a folder when one is wanted; null when there is none or the folder
 * cannot be read.
 */
export async function findEntryIgnoringCase(
  platform: Platform,
  folder: string,
  piece: string,
  wantFolder: boolean,
): Promise<string | null> {
  let entries;
  try {
    entries = await platform.fs.readDir(folder);
  } catch {
    return null;
  }
  const key = upcased(piece);
  const match = entries.find((entry) => upcased(entry.name) === key && (!wantFolder || entry.isDirectory));
  return match?.name ?? null;
}

/**
 * Where the file of a name from the games' world (a manifest name, "/" or
 * "\" between folders) lies below `base`, found as Windows finds it: a piece
 * takes the entry of exactly its name, else one that differs only in letter
 * case. Windows holds one folder where a package may have unpacked two
 * ("Data" and "data"), so each of them is tried, the exact one first. When
 * the name is found nowhere, the answer keeps the pieces from the first one
 * that matches nothing as given, which is where a new file of that name goes.
 * The caller has made sure that the name stays below `base`.
 */
export async function findWorldPath(platform: Platform, base: string, name: string): Promise<string> {
  const pieces = pathComponents(name);
  // Most names are stored as the manifest spells them; only a miss lists folders.
  const exact = await platform.path.join(base, ...pieces);
  if (await platform.fs.exists(exact)) return exact;
  return (await findBelow(platform, base, pieces)) ?? (await firstGuess(platform, base, pieces));
}

/** The existing path of the pieces below `folder`, or null. */
async function findBelow(platform: Platform, folder: string, pieces: readonly string[]): Promise<string | null> {
  if (pieces.length === 0) return folder;
  const [piece, ...rest] = pieces;
  for (const candidate of await candidatesOf(platform, folder, piece, rest.length > 0)) {
    const found = await findBelow(platform, await platform.path.join(folder, candidate), rest);
    if (found !== null) return found;
  }
  return null;
}

/** The names in `folder` that `piece` may stand for: itself when it exists, then those differing in case. */
async function candidatesOf(platform: Platform, folder: string, piece: string, wantFolder: boolean): Promise<string[]> {
  let entries;
  try {
    entries = await platform.fs.readDir(folder);
  } catch {
    return [];
  }
  const key = upcased(piece);
  const matching = entries.filter((entry) => upcased(entry.name) === key && (!wantFolder || entry.isDirectory));
  return [...matching.filter((entry) => entry.name === piece), ...matching.filter((entry) => entry.name !== piece)].map(
    (entry) => entry.name,
  );
}

/** The path a new file of the name takes: existing folders as found, the rest as given. */
async function firstGuess(platform: Platform, base: string, pieces: readonly string[]): Promise<string> {
  let path = base;
  for (const [index, piece] of pieces.entries()) {
    const [match] = await candidatesOf(platform, path, piece, index < pieces.length - 1);
    if (match === undefined) return platform.path.join(path, ...pieces.slice(index));
    path = await platform.path.join(path, match);
  }
  return path;
}
