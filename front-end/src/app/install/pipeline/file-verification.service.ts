import { inject, Injectable } from '@angular/core';
import { defer, Observable } from 'rxjs';

import { errorText } from '../../frame/shared/error-text';
import { ApplicationRecord, ChannelRecord } from '../../services/catalogue-records';
import { PLATFORM } from '../../services/platform';
import { GamePathsService } from '../game-files/game-paths.service';
import { PackageFilesService } from '../game-files/package-files.service';
import { assertPiecesInside } from '../game-files/path-pieces';
import { findWorldPath } from '../game-files/world-names';
import { VersionManifest } from '../manifests/version-manifest';

/** A manifest entry to check and the file it stands for. */
interface ChecksumTarget {
  path: string;
  checksum: string;
}

/**
 * One name to check: the manifest entry it stands for, and where its file
 * lies (in Temp, in the install folder, or inside an import's `folder`).
 */
interface FileCheck {
  manifest: VersionManifest;
  game: ApplicationRecord;
  channel: ChannelRecord;
  name: string;
  version: string;
  inTemp: boolean;
  folder: string | undefined;
  /** The package file the name was extracted from, when known. */
  packageName: string | undefined;
}

/** A file whose contents differ from what its manifest says. */
export type MismatchHandler = (path: string) => Promise<void>;

/**
 * Checks files against the SHA-256 checksums of their version's manifest:
 * the files an install unpacked into Temp, or those of a folder an import
 * names. Manifest names find files that differ only in letter case, as they
 * do on Windows.
 */
@Injectable({ providedIn: 'root' })
export class FileVerificationService {
  private readonly platform = inject(PLATFORM);
  private readonly paths = inject(GamePathsService);
  private readonly packageFiles = inject(PackageFilesService);

  /**
   * Checks the files against the manifest of `version`, in order, stopping at
   * the first failure. Without a folder the files are looked for in Temp;
   * with one (an import), the names are whole manifest names inside it.
   * `packageName` (a package file name) makes an extracted name that several
   * manifest entries end with match the entries of that package.
   * `onMismatch` runs for the file that differs, before the failure.
   */
  verifyFiles(
    names: readonly string[],
    game: ApplicationRecord,
    channel: ChannelRecord,
    version: string,
    folder?: string,
    packageName?: string,
    onMismatch?: MismatchHandler,
  ): Observable<void> {
    return defer(() => this.checkFiles(names, game, channel, version, folder, packageName, onMismatch));
  }

  /** Whether the file that `name` stands for has the checksum its manifest entry gives. */
  verifyFileChecksum(
    manifest: VersionManifest,
    game: ApplicationRecord,
    channel: ChannelRecord,
    name: string,
    version: string,
    inTemp = false,
    folder?: string,
    packageName?: string,
  ): Observable<boolean> {
    return defer(async () => (await this.firstMismatch({ manifest, game, channel, name, version, inTemp, folder, packageName })) === null);
  }

  private async checkFiles(
    names: readonly string[],
    game: ApplicationRecord,
    channel: ChannelRecord,
    version: string,
    folder: string | undefined,
    packageName: string | undefined,
    onMismatch?: MismatchHandler,
  ): Promise<void> {
    try {
      const manifest = await this.packageFiles.readManifest(game, version);
      for (const name of names) {
        const check: FileCheck = { manifest, game, channel, name, version, inTemp: true, folder, packageName };
        let mismatch: string | null;
        try {
          mismatch = await this.firstMismatch(check);
        } catch (failure) {
          throw new Error(`Checksum check for '${name}' failed: ${errorText(failure)}`);
        }
        if (mismatch !== null) {
          await onMismatch?.(mismatch);
          throw new Error(`Checksum check for '${name}' failed!`);
        }
      }
    } catch (failure) {
      throw new Error(`Failed to verify packages: ${errorText(failure)}`);
    }
  }

  /** The path of the first file whose checksum differs, or null when all agree. */
  private async firstMismatch(check: FileCheck): Promise<string | null> {
    for (const target of await this.checksumTargets(check)) {
      const actual = await this.packageFiles.computeFileChecksum(target.path);
      if (actual.toLowerCase() !== target.checksum.toLowerCase()) return target.path;
    }
    return null;
  }

  /**
   * The manifest entries that `name` stands for and where their files lie.
   * Normally the first entry whose name is `name` or ends with "/" and it;
   * when the package is known and several entries of it end with the name
   * (readme.txt and Data/readme.txt), each of them, at its own path.
   */
  private async checksumTargets(check: FileCheck): Promise<ChecksumTarget[]> {
    const { manifest, name, version, packageName } = check;
    const matching = Array.from(manifest.getElementsByTagName('File')).filter((file) => {
      const entryName = file.getAttribute('name');
      return entryName !== null && (entryName === name || entryName.endsWith(`/${name}`));
    });
    if (matching.length === 0) throw new Error(`File '${name}' not found in manifest for version: ${version}`);
    // A whole name finds exactly its own entry, never a file of that name in another folder.
    const exact = matching.filter((file) => file.getAttribute('name') === name);
    const candidates = exact.length > 0 ? exact : matching;

    const ownPackage = packageName?.replace(/\.zip$/, '');
    const ofPackage = ownPackage === undefined ? [] : candidates.filter((file) => packageOf(file) === ownPackage);
    const chosen = ofPackage.length > 0 ? ofPackage : [candidates[0]];

    const targets: ChecksumTarget[] = [];
    for (const file of chosen) {
      const checksum = file.getAttribute('checksum');
      if (!checksum) {
        throw new Error(`File '${name}' does not have a checksum attribute in manifest for version: ${version}`);
      }
      const path = await this.checkedFilePath(file.getAttribute('name')!, check);
      targets.push({ path, checksum });
    }
    return targets;
  }

  private async checkedFilePath(entryName: string, check: FileCheck): Promise<string> {
    const { game, channel, name, inTemp, folder } = check;
    if (folder !== undefined) {
      assertPiecesInside(folder, [name]);
      return findWorldPath(this.platform, folder, name);
    }
    const base = inTemp ? await this.paths.getTempFolder(game, channel) : await this.paths.getInstallFolder(game, channel);
    assertPiecesInside(base, [entryName]);
    return findWorldPath(this.platform, base, entryName);
  }
}

/** The package a manifest entry comes from: its own, else its patch's. */
function packageOf(file: Element): string | null {
  return file.getAttribute('package') || file.getElementsByTagName('Patch')[0]?.getAttribute('package') || null;
}
