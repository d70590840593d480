import { inject, Injectable } from '@angular/core';
import { defer, Observable } from 'rxjs';

import { errorText } from '../../frame/shared/error-text';
import { ApplicationRecord, ChannelRecord } from '../../services/catalogue-records';
import { PLATFORM } from '../../services/platform';
import { StoreService } from '../../services/store.service';
import { FileOperationsService } from '../game-files/file-operations.service';
import { GameConfigService } from '../game-files/game-config.service';
import { GamePathsFile } from '../game-files/game-paths-file';
import { GamePathsService } from '../game-files/game-paths.service';
import { GameRegistryValueName } from '../game-files/registry';
import { findEntryIgnoringCase, findWorldPath } from '../game-files/world-names';

/**
 * Names of our own temporaries, which a launcher killed while unpacking,
 * patching or saving leaves behind: a staging folder of the unpacker
 * (".corvane-unpack-" and 6 letters or digits) and the temporary of a file
 * replaced whole (".corvane-", 12 of [0-9a-z], ".tmp"). Exactly the names the
 * host generates, and no other: a game's own file may well start with
 * ".corvane-". The host's tests read the same case table.
 */
export function isTemporaryOfOurs(name: string): boolean {
  return /^\.corvane-unpack-[A-Za-z0-9]{6}$/.test(name) || /^\.corvane-[0-9a-z]{12}\.tmp$/.test(name);
}

/**
 * The last step of an install: the new files go from Temp into the install
 * folder, files the new version no longer has are deleted, the game's own
 * files are written, and the installed version is recorded last, so that a
 * failure anywhere before leaves the channel at its earlier version.
 */
@Injectable({ providedIn: 'root' })
export class FinishInstallService {
  private readonly platform = inject(PLATFORM);
  private readonly store = inject(StoreService);
  private readonly paths = inject(GamePathsService);
  private readonly fileOps = inject(FileOperationsService);
  private readonly gameConfig = inject(GameConfigService);

  /** Steps strictly in order; the installed version is recorded last. */
  finishInstall(game: ApplicationRecord, channel: ChannelRecord, removedFiles: readonly string[], isUpdate: boolean): Observable<void> {
    return defer(() => this.finish(game, channel, removedFiles, isUpdate));
  }

  /**
   * Moves what Temp holds into the install folder (replacing files of the
   * same path, a folder or file differing only in letter case counting as
   * the same, as on Windows), then removes Temp with any temporaries of
   * ours that a killed run left there.
   */
  moveInstallTempFilesToInstallFolder(game: ApplicationRecord, channel: ChannelRecord): Observable<void> {
    return defer(() => this.moveTemp(game, channel));
  }

  /** Deletes each removed file or folder that exists; names leading out of the install folder are refused. */
  removeDeletedFiles(game: ApplicationRecord, channel: ChannelRecord, removedFiles: readonly string[]): Observable<void> {
    return defer(() => this.removeFiles(game, channel, removedFiles));
  }

  /** Writes Data/paths.ini and answers its text. */
  createPathsIni(game: ApplicationRecord, channel: ChannelRecord): Observable<string> {
    return defer(() => this.writePathsIni(game, channel));
  }

  createScreenshotsFolder(game: ApplicationRecord, channel: ChannelRecord): Observable<void> {
    return defer(() => this.ensureScreenshotsFolder(game, channel));
  }

  /** The default engine.cfg and registry values of a new install; values written before a failure stay. */
  initRenderingConfig(game: ApplicationRecord, channel: ChannelRecord): Observable<void> {
    return defer(() => this.writeRenderingDefaults(game, channel));
  }

  // ---- the steps ----

  private async finish(game: ApplicationRecord, channel: ChannelRecord, removedFiles: readonly string[], isUpdate: boolean): Promise<void> {
    // A name that leads out of the install folder must stop the install
    // before Temp is moved in, or the folder would hold the new files under
    // the old version's record.
    await this.checkRemovedNames(game, channel, removedFiles);
    await this.moveTemp(game, channel);
    await this.removeFiles(game, channel, removedFiles);
    await this.writePathsIni(game, channel);
    if (channel.usesOtrFolder !== 'true') {
      await this.ensureScreenshotsFolder(game, channel);
    }
    // An update keeps the user's display settings.
    if (!isUpdate) {
      await this.writeRenderingDefaults(game, channel);
    }
    await this.fileOps.removePathIfExists(await this.paths.getDependenciesFolder());
    // Success is reported only once the record is kept, in local storage and on disk.
    if (!(await this.store.recordInstalledChannel(game, channel, channel['current-version'], channel.importPath))) {
      const why = this.store.installedRecordRefusal() ?? 'the record of installed games could not be saved';
      throw new Error(`Failed to record the installed version: ${why}`);
    }
  }

  private async moveTemp(game: ApplicationRecord, channel: ChannelRecord): Promise<void> {
    let temp: string;
    try {
      temp = await this.paths.getTempFolder(game, channel);
      if (!(await this.fileOps.pathExists(temp))) return;
      await this.moveFolderMatchingCase(temp, await this.paths.getInstallFolder(game, channel));
    } catch (failure) {
      throw new Error(`Failed to move temp folder content: ${errorText(failure)}`);
    }
    try {
      await this.fileOps.removePathIfExists(temp);
    } catch (failure) {
      throw new Error(`Failed to delete temp folder: ${errorText(failure)}`);
    }
  }

  private async removeFiles(game: ApplicationRecord, channel: ChannelRecord, removedFiles: readonly string[]): Promise<void> {
    try {
      const folder = await this.paths.getInstallFolder(game, channel);
      for (const name of removedFiles) {
        await this.paths.getInstallFilePath(game, channel, name);
        await this.fileOps.removePathIfExists(await findWorldPath(this.platform, folder, name));
      }
    } catch (failure) {
      throw new Error(`Failed to remove files: ${errorText(failure)}`);
    }
  }

  /** Fails as the removal would, before anything is moved or deleted. */
  private async checkRemovedNames(game: ApplicationRecord, channel: ChannelRecord, removedFiles: readonly string[]): Promise<void> {
    try {
      for (const name of removedFiles) await this.paths.getInstallFilePath(game, channel, name);
    } catch (failure) {
      throw new Error(`Failed to remove files: ${errorText(failure)}`);
    }
  }

  /**
   * `moveFolder` of the game files for the games' world: an entry of Temp
   * goes to the entry of the install folder whose name differs at most in
   * letter case, so "data/x" from a package joins the installed "Data"
   * folder instead of standing beside it. Temp lies inside the install
   * folder, so every file moves by a rename.
   */
  private async moveFolderMatchingCase(source: string, destination: string): Promise<void> {
    let entries;
    try {
      entries = await this.platform.fs.readDir(source);
    } catch (failure) {
      throw new Error(`Failed to read folder '${source}': ${errorText(failure)}`);
    }
    if (!(await this.fileOps.pathExists(destination))) await this.platform.fs.mkdir(destination);
    for (const entry of entries) {
      // Left in Temp, they go with it.
      if (isTemporaryOfOurs(entry.name)) continue;
      const exact = await this.platform.path.join(destination, entry.name);
      const name = (await this.fileOps.pathExists(exact))
        ? entry.name
        : ((await findEntryIgnoringCase(this.platform, destination, entry.name, entry.isDirectory)) ?? entry.name);
      const from = await this.platform.path.join(source, entry.name);
      const to = await this.platform.path.join(destination, name);
      if (entry.isDirectory) {
        await this.moveFolderMatchingCase(from, to);
        continue;
      }
      try {
        await this.platform.fs.rename(from, to);
      } catch (failure) {
        throw new Error(`Failed to move file '${entry.name}': ${errorText(failure)}`);
      }
    }
  }

  private async writePathsIni(game: ApplicationRecord, channel: ChannelRecord): Promise<string> {
    try {
      const text = GamePathsFile.build(game.id, channel.id, channel.usesOtrFolder);
      await this.fileOps.writeFileEnsuringFolder(await this.paths.getPathsIniPath(game, channel), text);
      return text;
    } catch (failure) {
      throw new Error(`Failed to create paths.ini: ${errorText(failure)}`);
    }
  }

  private async ensureScreenshotsFolder(game: ApplicationRecord, channel: ChannelRecord): Promise<void> {
    await this.fileOps.ensureFolder(await this.paths.getScreenshotsFolder(game, channel));
  }

  private async writeRenderingDefaults(game: ApplicationRecord, channel: ChannelRecord): Promise<void> {
    try {
      await this.gameConfig.writeDefaultEngineCfg(game, channel);
    } catch (failure) {
      throw new Error(`Failed to create engine.cfg: ${errorText(failure)}`);
    }
    try {
      const resolution = await this.gameConfig.getDefaultResolution(channel);
      const deviceName = await this.gameConfig.getRenderDeviceName(channel);
      const values: [GameRegistryValueName, number | string][] = [
        ['CameraLockedToTurret', 1],
        ['DefaultToFirstPerson', 0],
        ['GameInitInProgress', 0],
        ['RenderDeviceName', deviceName],
        ['RenderDeviceWidth', resolution.width],
        ['RenderDeviceHeight', resolution.height],
        ['RenderDeviceWindowed', 0],
        ['RenderDeviceForceVSync', 1],
      ];
      for (const [name, value] of values) {
        await this.gameConfig.setGameRegistryValue(game, channel, name, value);
      }
    } catch (failure) {
      throw new Error(`Failed to create registry settings: ${errorText(failure)}`);
    }
  }
}
