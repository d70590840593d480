import { inject, Injectable } from '@angular/core';
import { defer, firstValueFrom, Observable } from 'rxjs';

import { errorText } from '../../frame/shared/error-text';
import { ApplicationRecord, ChannelRecord, isChannelInstalled } from '../../services/catalogue-records';
import { PackageFilesService } from '../game-files/package-files.service';
import { PackageService } from '../packages/package.service';
import {
  buildFileList,
  convertFilesToVersionGroups,
  convertListToLatestVersionOfFiles,
  FileList,
  FileListEntry,
  fileNameKey,
  MANIFEST_FILE_NAME,
  MANIFEST_SIZE_LIMIT,
  manifestType,
  previousVersionOf,
  rootAttribute,
  VersionGroup,
  VersionManifest,
} from './version-manifest';

/**
 * Fetches the chain of version manifests that leads to a version and folds
 * it into the file list of an install or update. Keeps nothing between calls.
 */
@Injectable({ providedIn: 'root' })
export class ManifestService {
  private readonly packages = inject(PackageService);
  private readonly packageFiles = inject(PackageFilesService);

  /**
   * The manifests from `version` back to a Full manifest or to the channel's
   * installed version (whose own manifest is not fetched), oldest first.
   * Every manifest is downloaded anew.
   */
  fetchManifests(
    game: ApplicationRecord,
    channel: ChannelRecord,
    version: string = channel['current-version'],
  ): Observable<VersionManifest[]> {
    return defer(() => this.manifestChain(game, channel, version));
  }

  /** The files, removed files and dependencies of a chain, oldest manifest first. */
  buildFileList(manifests: readonly VersionManifest[]): FileList {
    return buildFileList(manifests);
  }

  /** The files of the installed version that the new file list no longer has. */
  getFileDiffListVsInstalledVersion(
    game: ApplicationRecord,
    channel: ChannelRecord,
    files: readonly FileListEntry[],
  ): Observable<string[]> {
    return defer(() => this.diffVsInstalledVersion(game, channel, files));
  }

  /**
   * The file list to install `version`. When an update's chain had to go
   * back to a Full manifest, the Patch manifests in between were skipped, so
   * the files to delete come from comparing with the installed version.
   */
  prepareFileList(game: ApplicationRecord, channel: ChannelRecord, version: string = channel['current-version']): Observable<FileList> {
    return defer(async () => {
      const chain = await this.manifestChain(game, channel, version);
      const folded = buildFileList(chain);
      if (isChannelInstalled(channel) && manifestType(chain[0]) === 'Full') {
        return { ...folded, removedFiles: await this.diffVsInstalledVersion(game, channel, folded.files) };
      }
      return folded;
    });
  }

  convertListToLatestVersionOfFiles(entries: readonly FileListEntry[]): FileListEntry[] {
    return convertListToLatestVersionOfFiles(entries);
  }

  convertFilesToVersionGroups(entries: readonly FileListEntry[]): VersionGroup[] {
    return convertFilesToVersionGroups(entries);
  }

  /** The version that the cached manifest of `version` builds on; nothing is downloaded. */
  getPreviousGameVersion(game: ApplicationRecord, version: string): Observable<string> {
    return defer(async () => previousVersionOf(await this.packageFiles.readManifest(game, version)));
  }

  private async manifestChain(game: ApplicationRecord, channel: ChannelRecord, start: string): Promise<VersionManifest[]> {
    const chain: VersionManifest[] = [];
    const followed = new Set<string>();
    let version = start;
    try {
      for (;;) {
        await firstValueFrom(
          this.packages.downloadPackage(MANIFEST_FILE_NAME, game.category, game.id, version, undefined, MANIFEST_SIZE_LIMIT),
        );
        const manifest = await this.packageFiles.readManifest(game, version);
        chain.push(manifest);

        const type = manifestType(manifest);
        if (type === null) throw new Error(`The manifest file for version: ${version} has no type attribute!`);
        if (type === 'Full') break;
        if (type !== 'Patch') {
          // Any other type would have no end to follow.
          throw new Error(`The manifest file for version: ${version} has an unknown type attribute: ${type}!`);
        }
        const base = rootAttribute(manifest, 'baseVersion');
        if (base === null) throw new Error(`The manifest file for version: ${version} has no baseVersion attribute!`);
        if (followed.has(base)) {
          throw new Error(`Infinite manifest base version loop detected: ${version} points to ${base} as base`);
        }
        followed.add(version);
        version = base;
        if (version === channel.installedVersion) break;
      }
    } catch (failure) {
      throw new Error(`Failed to read ${MANIFEST_FILE_NAME}: ${errorText(failure)}`);
    }
    return chain.reverse();
  }

  private async diffVsInstalledVersion(
    game: ApplicationRecord,
    channel: ChannelRecord,
    files: readonly FileListEntry[],
  ): Promise<string[]> {
    if (!isChannelInstalled(channel)) return [];
    const installed = buildFileList(await this.manifestChain(game, channel, channel.installedVersion as string));
    const kept = new Set(files.map((entry) => fileNameKey(entry.name)));
    const removed = new Map<string, string>();
    for (const { name } of installed.files) {
      const key = fileNameKey(name);
      if (!kept.has(key) && !removed.has(key)) removed.set(key, name);
    }
    return Array.from(removed.values());
  }
}
