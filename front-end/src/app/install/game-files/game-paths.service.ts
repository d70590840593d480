import { inject, Injectable } from '@angular/core';

import { ApplicationRecord, ChannelRecord } from '../../services/catalogue-records';
import { readStoredText } from '../../services/local-storage';
import { PLATFORM } from '../../services/platform';
import { StorageKey } from '../../services/storage-keys';
import { GamePathsFile } from './game-paths-file';
import { assertPiecesInside, getParentFolder } from './path-pieces';
import { findWorldPath } from './world-names';

/** The folders the launcher keeps in the install base. */
export const GAMES_FOLDER = 'games';
export const PACKAGE_CACHE_FOLDER = 'package-cache';
export const DEPENDENCIES_FOLDER = 'dependencies';

const GAME_EXECUTABLE = /^[gG]ame\d*\.exe$/;

/**
 * Where the launcher keeps what: the install base, each channel's install,
 * game, documents and temporary folders, the package cache and the
 * dependencies. Holds nothing between calls: every path is worked out anew
 * from the stored base folder, the game and the channel.
 */
@Injectable({ providedIn: 'root' })
export class GamePathsService {
  private readonly platform = inject(PLATFORM);

  getDefaultInstallBasePath(): Promise<string> {
    return this.platform.path.appLocalDataDir();
  }

  /** Read from local storage on every call, so a newly stored folder counts at once. */
  async getInstallBasePath(): Promise<string> {
    return readStoredText(StorageKey.gameInstallBasePath) ?? (await this.getDefaultInstallBasePath());
  }

  async getInstallFolder(game: ApplicationRecord, channel: ChannelRecord): Promise<string> {
    if (channel.importPath) return getParentFolder(channel.importPath);
    return this.joinInside(await this.getInstallBasePath(), game.category, game.id, channel.id);
  }

  async getGameFolder(gameId: string, channelId: string): Promise<string> {
    return this.joinInside(await this.getInstallBasePath(), GAMES_FOLDER, gameId, channelId);
  }

  async getTempFolder(game: ApplicationRecord, channel: ChannelRecord): Promise<string> {
    return this.platform.path.join(await this.getInstallFolder(game, channel), 'Temp');
  }

  /** `name` is a manifest file name, joined as one piece. */
  async getInstallFilePath(game: ApplicationRecord, channel: ChannelRecord, name: string): Promise<string> {
    return this.joinInside(await this.getInstallFolder(game, channel), name);
  }

  /** In the game's Data folder, whatever the letter case a package gave that folder (as on Windows). */
  async getPathsIniPath(game: ApplicationRecord, channel: ChannelRecord): Promise<string> {
    return findWorldPath(this.platform, await this.getInstallFolder(game, channel), 'Data/paths.ini');
  }

  async readPathsIni(game: ApplicationRecord, channel: ChannelRecord): Promise<string> {
    return this.platform.fs.readTextFile(await this.getPathsIniPath(game, channel));
  }

  /** The install folder for a game that keeps its user files there, else the documents folder named by paths.ini. */
  async getDocumentsFolder(game: ApplicationRecord, channel: ChannelRecord): Promise<string> {
    if (channel.usesOtrFolder === 'true') return this.getInstallFolder(game, channel);
    const text = await this.readPathsIni(game, channel);
    const fileBase = GamePathsFile.readValue(text, 'FileBase');
    const fileClient = GamePathsFile.readValue(text, 'FileClient');
    if (fileBase === '' || fileClient === '') throw new Error('Invalid paths.ini provided');
    // paths.ini may come with an imported game: its values must not lead out of the documents folder.
    return this.joinInside(await this.platform.path.documentDir(), fileBase, fileClient);
  }

  async getScreenshotsFolder(game: ApplicationRecord, channel: ChannelRecord): Promise<string> {
    return this.platform.path.join(await this.getDocumentsFolder(game, channel), 'Screenshots');
  }

  async getEngineCfgPath(game: ApplicationRecord, channel: ChannelRecord): Promise<string> {
    return this.platform.path.join(await this.getDocumentsFolder(game, channel), 'engine.cfg');
  }

  async getPackageCacheFolder(): Promise<string> {
    return this.platform.path.join(await this.getInstallBasePath(), PACKAGE_CACHE_FOLDER);
  }

  /** Subcategory and version are left out when empty or absent. */
  async getPackageCachePath(name: string, category: string, subcategory?: string | null, version?: string | null): Promise<string> {
    const pieces = [category];
    if (subcategory) pieces.push(subcategory);
    if (version) pieces.push(version);
    pieces.push(name);
    return this.joinInside(await this.getPackageCacheFolder(), ...pieces);
  }

  async getDependenciesFolder(): Promise<string> {
    return this.platform.path.join(await this.getInstallBasePath(), DEPENDENCIES_FOLDER);
  }

  /** Only the first ".zip" of the name is dropped. */
  async getDependencyFolder(packageName: string): Promise<string> {
    return this.joinInside(await this.getDependenciesFolder(), packageName.replace('.zip', ''));
  }

  /** The executable in the game folder when it exists, else null. */
  async getGameExecutablePath(game: ApplicationRecord, channel: ChannelRecord, executableName = 'game.exe'): Promise<string | null> {
    const path = await this.joinInside(await this.getGameFolder(game.id, channel.id), executableName);
    return (await this.platform.fs.exists(path)) ? path : null;
  }

  async findGameExecutables(game: ApplicationRecord, channel: ChannelRecord): Promise<string[]> {
    const entries = await this.platform.fs.readDir(await this.getInstallFolder(game, channel));
    return entries.map((entry) => entry.name).filter((name) => GAME_EXECUTABLE.test(name));
  }

  getDirectoryName(path: string): Promise<string> {
    return this.platform.path.dirname(path);
  }

  /** Host folders that are drive roots of the games' world (drive_c and the prefix's other drives). */
  getDriveRoots(): Promise<string[]> {
    return this.platform.path.driveRoots();
  }

  /** Joins outside pieces to a folder, refusing any that would lead out of it. */
  joinInside(base: string, ...pieces: string[]): Promise<string> {
    assertPiecesInside(base, pieces);
    return this.platform.path.join(base, ...pieces);
  }
}
