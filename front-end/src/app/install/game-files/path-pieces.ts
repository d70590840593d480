/**
 * Paths as text. The launcher's own folders are absolute paths of the host
 * (joined by the platform with "/"), while names taken from the games' world
 * (paths.ini values, manifest file names) may use "\" as well, so both count
 * as separators here.
 */

const SEPARATORS = /[\\/]/;

/** Position of the last "/" or "\", or -1. */
function lastSeparator(path: string): number {
  return Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
}

/** The text before the last separator; the empty text when there is none. */
export function getParentFolder(path: string): string {
  const cut = lastSeparator(path);
  return cut < 0 ? '' : path.slice(0, cut);
}

/** The first two characters, upper-cased ("C:"). */
export function getDriveKey(path: string): string {
  return path.slice(0, 2).toUpperCase();
}

/** A drive-letter or network path of the Windows kind. */
export function isWindowsStylePath(path: string): boolean {
  return /^[A-Za-z]:/.test(path) || path.startsWith('\\\\');
}

/**
 * Whether a name from the catalogue, a manifest or the package details stays
 * below the folder it is joined to: no leading separator or drive, no ".."
 * component, no NUL, and at least one component that names something (an
 * empty or "." piece would name the folder itself).
 */
export function isSafePathPiece(piece: string): boolean {
  if (piece.includes('\0')) return false;
  if (/^[\\/]/.test(piece) || /^[A-Za-z]:/.test(piece)) return false;
  const components = piece.split(SEPARATORS);
  if (components.includes('..')) return false;
  return components.some((component) => component !== '' && component !== '.');
}

/** The failure for a path that would lead out of its folder. */
export function invalidPathError(path: string): Error {
  return new Error(`Invalid path provided: ${path}`);
}

/**
 * Refuses, before anything touches the disk, a join whose outside pieces
 * would not stay below `base`; the message shows the path as it would have
 * been built.
 */
export function assertPiecesInside(base: string, pieces: readonly string[]): void {
  if (pieces.every(isSafePathPiece)) return;
  throw invalidPathError([base, ...pieces].join('/'));
}

/** The non-empty components of a path, "." dropped. */
export function pathComponents(path: string): string[] {
  return path.split(SEPARATORS).filter((component) => component !== '' && component !== '.');
}

/** Whether `ancestor` is `path` itself or one of its parent folders (by components). */
export function isSameOrAncestor(ancestor: string, path: string): boolean {
  const outer = pathComponents(ancestor);
  const inner = pathComponents(path);
  return outer.length <= inner.length && outer.every((component, i) => component === inner[i]);
}
