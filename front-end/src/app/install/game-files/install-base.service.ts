import { inject, Injectable } from '@angular/core';

import { ApplicationRecord, ChannelRecord } from '../../services/catalogue-records';
import { PLATFORM } from '../../services/platform';
import { FileOperationsService } from './file-operations.service';
import { DEPENDENCIES_FOLDER, GAMES_FOLDER, GamePathsService, PACKAGE_CACHE_FOLDER } from './game-paths.service';
import { invalidPathError, isSameOrAncestor } from './path-pieces';

/** Progress of a base-folder move across drives: the file about to be copied, files done, total files. */
export type SwitchProgress = (currentFile: string, filesDone: number, totalFiles: number) => void;

/**
 * What changes the install base as a whole: moving it to another folder,
 * the package cache's size and clearing it, and removing a channel's install
 * folder without ever removing a folder that must stay.
 */
@Injectable({ providedIn: 'root' })
export class InstallBaseService {
  private readonly platform = inject(PLATFORM);
  private readonly paths = inject(GamePathsService);
  private readonly files = inject(FileOperationsService);

  /** Removes the channel's install folder, unless it is a folder that must never go (see `assertRemovable`). */
  async removeInstallFolder(game: ApplicationRecord, channel: ChannelRecord): Promise<void> {
    const folder = await this.paths.getInstallFolder(game, channel);
    await this.assertRemovable(folder, game.id);
    await this.files.removePathIfExists(folder);
  }

  /**
   * Refuses to remove a root, the user's documents or local-data folder or any
   * folder above them (the home folder among them), the install base, its
   * top-level folders or anything above it, and a game's folder that holds
   * all its channels. An imported game's folder is whatever holds the chosen
   * executable, so without this an executable picked at the top of the home
   * folder would make an uninstall delete the home folder. The games' own
   * documents folder and the drive roots of the games' world (C:\ is a
   * folder of the Wine prefix here) are kept the same way.
   */
  async assertRemovable(path: string, gameId?: string): Promise<void> {
    const base = await this.paths.getInstallBasePath();
    const join = this.platform.path.join;
    const kept = [
      await this.platform.path.documentDir(),
      await this.platform.path.userDocumentDir(),
      ...(await this.paths.getDriveRoots()),
      await this.platform.path.appLocalDataDir(),
      base,
      await join(base, GAMES_FOLDER),
      await join(base, PACKAGE_CACHE_FOLDER),
      await join(base, DEPENDENCIES_FOLDER),
    ];
    if (gameId) kept.push(await join(base, GAMES_FOLDER, gameId));
    const isRoot = path.replace(/[\\/]+/g, '') === '' || /^[A-Za-z]:[\\/]*$/.test(path);
    if (isRoot || kept.some((folder) => isSameOrAncestor(path, folder))) throw invalidPathError(path);
  }

  /**
   * Moves `games` and `package-cache` from the old base to the new one (the
   * empty text standing for the default): one rename each on one drive;
   * across drives every file is copied with progress and each old tree is
   * removed once copied. Nothing is undone after a failure.
   */
  async switchInstallBasePath(oldBase: string, newBase: string, progress: SwitchProgress): Promise<void> {
    if (oldBase === newBase) return;
    const from = oldBase || (await this.paths.getDefaultInstallBasePath());
    const to = newBase || (await this.paths.getDefaultInstallBasePath());
    if (from === to) return;

    const moves: { source: string; target: string }[] = [];
    for (const folder of [GAMES_FOLDER, PACKAGE_CACHE_FOLDER]) {
      const source = await this.platform.path.join(from, folder);
      if (!(await this.files.pathExists(source))) continue;
      // Removing the old tree after copying it would delete the new base with it.
      if (isSameOrAncestor(source, to)) throw invalidPathError(to);
      moves.push({ source, target: await this.platform.path.join(to, folder) });
    }
    if (moves.length === 0) return;

    if (await this.files.isSameDrive(from, to)) {
      await this.files.ensureFolder(to);
      for (const move of moves) await this.platform.fs.rename(move.source, move.target);
      return;
    }

    let total = 0;
    for (const move of moves) total += await this.files.countFiles(move.source);
    progress('', 0, total);
    await this.files.ensureFolder(to);
    let done = 0;
    for (const move of moves) {
      await this.files.moveFolder(move.source, move.target, (name) => {
        progress(name, done, total);
        done += 1;
      });
      await this.files.removePathIfExists(move.source);
    }
  }

  async clearPackageCache(): Promise<void> {
    await this.files.removePathIfExists(await this.paths.getPackageCacheFolder());
  }

  async getPackageCacheSize(): Promise<number> {
    return this.files.measureFolder(await this.paths.getPackageCacheFolder());
  }
}
