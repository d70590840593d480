/**
 * manifest.xml of one game version, and the folding of a chain of them into
 * the files to install, the files to delete and the dependency packages.
 *
 * A Full manifest lists every file of its version; a Patch manifest lists
 * only what changed since its `baseVersion`. Only the elements and
 * attributes read below matter; names are case-sensitive.
 */

/** A parsed manifest.xml. */
export type VersionManifest = Document;

/** One file of the folded list and the package that brings it in `version`. */
export interface FileListEntry {
  /** Path relative to the install folder, "/" between folders. */
  name: string;
  /** Version of the manifest that listed the file. */
  version: string;
  /** Package name without ".zip". */
  package: string;
}

/** A chain of manifests folded into one list. */
export interface FileList {
  /** Whole-file entries, each followed by the patch entries of later versions. */
  files: FileListEntry[];
  /** Paths to delete at the end of the install, each once. */
  removedFiles: string[];
  /** Dependency package names, each once, in order of first appearance. */
  dependencies: string[];
}

/** The file names that one version brings. */
export interface VersionGroup {
  version: string;
  files: string[];
}

export const MANIFEST_FILE_NAME = 'manifest.xml';

/**
 * The most a manifest download may bring. A real manifest lists a game's
 * files in a few hundred KiB; an answer that grows past this is refused and
 * its partial file removed, instead of filling the package cache.
 */
export const MANIFEST_SIZE_LIMIT = 16 * 1024 * 1024;

/** The version a manifest without a base builds on. */
export const NO_PREVIOUS_VERSION = '0.0.0.0';

export type ManifestType = 'Full' | 'Patch';

/** An attribute of the root element; an empty value counts as absent. */
export function rootAttribute(manifest: VersionManifest, name: string): string | null {
  return nonEmpty(manifest.documentElement?.getAttribute(name));
}

/** The manifest's `type` as written, or null when it has none. */
export function manifestType(manifest: VersionManifest): string | null {
  return rootAttribute(manifest, 'type');
}

/** The version a manifest builds on, "0.0.0.0" when it names none. */
export function previousVersionOf(manifest: VersionManifest): string {
  return rootAttribute(manifest, 'baseVersion') ?? NO_PREVIOUS_VERSION;
}

/** File names are compared as the Windows file system does: ignoring case. */
export function fileNameKey(name: string): string {
  return name.toLowerCase();
}

/**
 * Folds the manifests of a chain, oldest first. A file listed with its own
 * package replaces what earlier versions said about it; a file listed only
 * with a patch package keeps the earlier entries, since the patch applies on
 * top of them; a removed file drops every entry of its name.
 */
export function buildFileList(manifests: readonly VersionManifest[]): FileList {
  let files: FileListEntry[] = [];
  let removedFiles: string[] = [];
  const dependencies: string[] = [];

  for (const manifest of manifests) {
    const version = rootAttribute(manifest, 'version');
    if (version === null) throw new Error('A manifest file has no version attribute!');

    for (const file of Array.from(manifest.getElementsByTagName('File'))) {
      const name = nonEmpty(file.getAttribute('name'));
      if (name === null) throw new Error(`A file in manifest ${version} has no name attribute!`);
      const key = fileNameKey(name);

      if (nonEmpty(file.getAttribute('removedsince')) !== null) {
        if (!removedFiles.some((removed) => fileNameKey(removed) === key)) removedFiles.push(name);
        files = files.filter((entry) => fileNameKey(entry.name) !== key);
        continue;
      }

      const wholeFilePackage = nonEmpty(file.getAttribute('package'));
      const patchPackage = nonEmpty(file.getElementsByTagName('Patch')[0]?.getAttribute('package'));
      const packageName = wholeFilePackage ?? patchPackage;
      if (packageName === null) throw new Error(`${name} in manifest ${version} has no package attribute!`);

      if (wholeFilePackage !== null) files = files.filter((entry) => fileNameKey(entry.name) !== key);
      removedFiles = removedFiles.filter((removed) => fileNameKey(removed) !== key);
      files.push({ name, version, package: packageName });
    }

    for (const dependency of Array.from(manifest.getElementsByTagName('Dependency'))) {
      const name = nonEmpty(dependency.getAttribute('name'));
      if (name === null) throw new Error(`A dependency in manifest ${version} has no name attribute!`);
      if (!dependencies.includes(name)) dependencies.push(name);
    }
  }

  return { files, removedFiles, dependencies };
}

/** For each name (ignoring case) its last entry, at the place where the name first appeared. */
export function convertListToLatestVersionOfFiles(entries: readonly FileListEntry[]): FileListEntry[] {
  const latest = new Map<string, FileListEntry>();
  for (const entry of entries) {
    const key = fileNameKey(entry.name);
    // Deleting first would move the name to the end; setting an existing key keeps its place.
    latest.set(key, entry);
  }
  return Array.from(latest.values());
}

/** One group per version, in order of first appearance, each with its names in list order. */
export function convertFilesToVersionGroups(entries: readonly FileListEntry[]): VersionGroup[] {
  const groups = new Map<string, string[]>();
  for (const entry of entries) {
    const names = groups.get(entry.version) ?? [];
    names.push(entry.name);
    groups.set(entry.version, names);
  }
  return Array.from(groups, ([version, files]) => ({ version, files }));
}

function nonEmpty(value: string | null | undefined): string | null {
  return value === null || value === undefined || value === '' ? null : value;
}
