import { inject, Injectable } from '@angular/core';
import { defer, firstValueFrom, from, Observable, ObservableInput } from 'rxjs';

import { errorText } from '../../frame/shared/error-text';
import { ApplicationRecord, ChannelRecord, ExtendedDataName } from '../../services/catalogue-records';
import { DesktopService } from '../../services/desktop.service';
import { StoreService } from '../../services/store.service';
import { FileOperationsService } from '../game-files/file-operations.service';
import { GamePathsService } from '../game-files/game-paths.service';
import { getParentFolder, isSameOrAncestor } from '../game-files/path-pieces';
import { ManifestService } from '../manifests/manifest.service';
import { FinishInstallService } from '../pipeline/finish-install.service';
import { FileVerificationService } from '../pipeline/file-verification.service';
import { channelAt } from '../supervision/channel-at';
import { ImportResult, PickResult, UNKNOWN_VERSION } from './import-result';

/** The start of the name of every game executable the launcher accepts (any case). */
const EXECUTABLE_PREFIX = 'game';

function settle<T>(input: ObservableInput<T>): Promise<T> {
  return firstValueFrom(from(input));
}

/** The file name of a path from either world: after the last "\", then after the last "/". */
function fileNameOf(path: string): string {
  const afterBackslash = path.slice(path.lastIndexOf('\\') + 1);
  return afterBackslash.slice(afterBackslash.lastIndexOf('/') + 1);
}

/** An empty folder or a root: nothing the launcher can keep a game in, or ever remove. */
function isUnusableImportFolder(folder: string): boolean {
  return folder.replace(/[\\/]+/g, '') === '' || /^[A-Za-z]:[\\/]*$/.test(folder);
}

/**
 * Registering a copy of a game that is already on disk: the user picks its
 * executable, and the folder that holds it becomes the channel's install
 * folder. Where possible the released version that the folder holds is
 * identified from the manifests' checksums, so that it can be updated later.
 */
@Injectable({ providedIn: 'root' })
export class ImportService {
  private readonly store = inject(StoreService);
  private readonly paths = inject(GamePathsService);
  private readonly fileOps = inject(FileOperationsService);
  private readonly desktop = inject(DesktopService);
  private readonly manifests = inject(ManifestService);
  private readonly verification = inject(FileVerificationService);
  private readonly finishInstall = inject(FinishInstallService);

  /** Asks for the game's executable; yields false for a cancelled dialog or a file that is no game executable. */
  pickGameExecutable(game: ApplicationRecord, channelIndex: number): Observable<PickResult> {
    return defer(async (): Promise<PickResult> => {
      const channel = channelAt(game, channelIndex);
      let path: string;
      try {
        path = await this.desktop.openExecutableDialog();
      } catch (failure) {
        throw new Error(`Failed to import ${game.name}: ${errorText(failure)}`);
      }
      if (!fileNameOf(path).toLowerCase().startsWith(EXECUTABLE_PREFIX)) return false;
      // An executable at the top of a drive would make the whole drive the game's folder.
      const folder = getParentFolder(path);
      if (isUnusableImportFolder(folder)) return false;
      // The games' world's drives (C:\ is the Wine prefix's drive_c) are drives too.
      let driveRoots: string[];
      try {
        driveRoots = await this.paths.getDriveRoots();
      } catch (failure) {
        throw new Error(`Failed to import ${game.name}: ${errorText(failure)}`);
      }
      if (driveRoots.some((root) => isSameOrAncestor(root, folder) && isSameOrAncestor(folder, root))) return false;
      return { channel, path };
    });
  }

  /** Records the channel as installed in the executable's folder, at the version found there or at "0.0.0.0". */
  importGame(game: ApplicationRecord, channel: ChannelRecord, executablePath: string): Observable<ImportResult> {
    return defer(async (): Promise<ImportResult> => {
      // Picking the executable may have taken a while: other install work may
      // have begun meanwhile. Nor does it start when its end could not be
      // recorded: no manifest is fetched and no paths.ini written.
      const refusal = this.store.installWorkRefusal();
      if (refusal !== null) throw new Error(`Failed to import ${game.name}: ${refusal}`);
      // Uninstall and unlink wait meanwhile: the record written at the end would bring a removed install back.
      this.store.setImportRunning(true);
      try {
        return await this.importInto(game, channel, executablePath);
      } finally {
        this.store.setImportRunning(false);
      }
    });
  }

  private async importInto(game: ApplicationRecord, channel: ChannelRecord, executablePath: string): Promise<ImportResult> {
    if (game.data?.[ExtendedDataName.isServiceable] === 'false') {
      await this.record(game, channel, UNKNOWN_VERSION, executablePath);
      return ImportResult.NOT_SERVICEABLE;
    }
    if (this.store.isOfflineMode()) {
      await this.record(game, channel, UNKNOWN_VERSION, executablePath);
      return ImportResult.OFFLINE;
    }
    const folder = getParentFolder(executablePath);
    if (!(await this.fileOps.isFolderWritable(folder))) {
      await this.record(game, channel, UNKNOWN_VERSION, executablePath);
      return ImportResult.FOLDER_NOT_WRITABLE;
    }
    const version = await settle(this.findGameVersion(game, channel, folder));
    await this.record(game, channel, version, executablePath);
    if (version === UNKNOWN_VERSION) return ImportResult.VERSION_UNKNOWN;
    // Later updates and the game itself find their paths through this file.
    await settle(this.finishInstall.createPathsIni(game, { ...channel, importPath: executablePath }));
    return ImportResult.VERSION_IDENTIFIED;
  }

  /**
   * Tries the channel's current version and then each version it builds on,
   * newest first; yields the first that matches the folder, or "0.0.0.0".
   * Never fails: a version whose manifests cannot be had ends the search.
   */
  findGameVersion(game: ApplicationRecord, channel: ChannelRecord, folder: string): Observable<string> {
    return defer(async () => {
      let version = channel['current-version'];
      // Manifests whose bases point back to a version already tried would keep the search going for ever.
      const tried = new Set<string>();
      try {
        while (version !== UNKNOWN_VERSION && !tried.has(version)) {
          tried.add(version);
          this.store.setImportedGame(game, version);
          if (await settle(this.verifyGameVersion(game, channel, folder, version))) return version;
          version = await settle(this.manifests.getPreviousGameVersion(game, version));
        }
      } catch {
        // Unreachable manifests mean the version cannot be identified; that is a result, not a failure.
      }
      return UNKNOWN_VERSION;
    });
  }

  /**
   * Whether every file of the version, as last defined along its manifest
   * chain, is in the folder with its manifest's checksum. Fails only when the
   * version's manifests cannot be had.
   */
  verifyGameVersion(game: ApplicationRecord, channel: ChannelRecord, folder: string, version: string): Observable<boolean> {
    return defer(async () => {
      const { files } = await settle(this.manifests.prepareFileList(game, channel, version));
      const latest = this.manifests.convertListToLatestVersionOfFiles(files);
      const groups = this.manifests.convertFilesToVersionGroups(latest);
      for (const [index, group] of groups.entries()) {
        this.store.updateImportedGameProgress(((index + 1) / groups.length) * 100);
        try {
          await settle(this.verification.verifyFiles(group.files, game, channel, group.version, folder));
        } catch {
          // A missing or different file: the folder does not hold this version.
          return false;
        }
      }
      return true;
    });
  }

  /** Success is reported only once the record is kept, in local storage and on disk. */
  private async record(game: ApplicationRecord, channel: ChannelRecord, version: string, executablePath: string): Promise<void> {
    if (!(await this.store.recordInstalledChannel(game, channel, version, executablePath))) {
      const why = this.store.installedRecordRefusal() ?? 'the record of installed games could not be saved';
      throw new Error(`Failed to import ${game.name}: ${why}`);
    }
  }
}
