import { inject, Injectable } from '@angular/core';

import { ApplicationRecord, ChannelRecord } from '../services/catalogue-records';
import { readStoredText } from '../services/local-storage';
import { NativeCommands } from '../services/native-commands';
import { OpenDialogOptions, PLATFORM } from '../services/platform';
import { StorageKey } from '../services/storage-keys';
import { cmdLiteralArgument } from './cmd-argument';
import { EngineConfigFile, Resolution } from './engine-config-file';
import { errorText } from '../frame/shared/error-text';
import { GamePathsFile } from './game-paths-file';
import {
  assertPiecesInside,
  getDriveKey,
  getParentFolder,
  invalidPathError,
  isSameOrAncestor,
  isWindowsStylePath,
} from './path-pieces';
import { GAME_REGISTRY_SUBKEYS, isGameRegistryValueName, joinRegistryPath } from './registry';
import { findWorldPath } from './world-names';

export { getDriveKey, getParentFolder } from './path-pieces';
export type { Resolution } from './engine-config-file';

/** Outcome of a program run through the command interpreter. */
export interface RunCmdResult {
  isSuccess: boolean;
  /** Exit code; -1 when the process ended without one; 0 when it was only started. */
  code: number;
}

/** A dependency package's installer, as its packageinfo.json describes it. */
export interface DependencyInfo {
  fullPath: string;
  args: string[];
  successCodes: number[];
  executableName: string;
}

/** Progress of a base-folder move across drives: the file about to be copied, files done, total files. */
export type SwitchProgress = (currentFile: string, filesDone: number, totalFiles: number) => void;

const GAMES_FOLDER = 'games';
const PACKAGE_CACHE_FOLDER = 'package-cache';
const DEPENDENCIES_FOLDER = 'dependencies';
const GAME_EXECUTABLE = /^[gG]ame\d*\.exe$/;

/**
 * The folders and files the launcher keeps for game channels, and the thin
 * wrappers around the commands and platform operations that work on them.
 * Holds nothing between calls: every path is worked out anew from the stored
 * base folder, the game and the channel.
 */
@Injectable({ providedIn: 'root' })
export class GameFilesService {
  private readonly platform = inject(PLATFORM);
  private readonly commands = inject(NativeCommands);

  // ---- folder layout ----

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
  async getPackageCachePath(
    name: string,
    category: string,
    subcategory?: string | null,
    version?: string | null,
  ): Promise<string> {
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
  async getGameExecutablePath(
    game: ApplicationRecord,
    channel: ChannelRecord,
    executableName = 'game.exe',
  ): Promise<string | null> {
    const path = await this.joinInside(await this.getGameFolder(game.id, channel.id), executableName);
    return (await this.pathExists(path)) ? path : null;
  }

  getDirectoryName(path: string): Promise<string> {
    return this.platform.path.dirname(path);
  }

  // ---- files and folders ----

  pathExists(path: string): Promise<boolean> {
    return this.platform.fs.exists(path);
  }

  async ensureFolder(folder: string): Promise<void> {
    if (!(await this.pathExists(folder))) await this.platform.fs.mkdir(folder, { recursive: true });
  }

  async writeFileEnsuringFolder(path: string, data: string | Uint8Array): Promise<void> {
    await this.ensureFolder(getParentFolder(path));
    await this.platform.fs.writeFile(path, data);
  }

  async removePathIfExists(path: string): Promise<void> {
    if (await this.pathExists(path)) await this.platform.fs.remove(path, { recursive: true });
  }

  /** Removes the channel's install folder, unless it is a folder that must never go (see `assertRemovable`). */
  async removeInstallFolder(game: ApplicationRecord, channel: ChannelRecord): Promise<void> {
    const folder = await this.getInstallFolder(game, channel);
    await this.assertRemovable(folder, game.id);
    await this.removePathIfExists(folder);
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
    const base = await this.getInstallBasePath();
    const join = this.platform.path.join;
    const kept = [
      await this.platform.path.documentDir(),
      await this.platform.path.userDocumentDir(),
      ...(await this.getDriveRoots()),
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

  /** Host folders that are drive roots of the games' world (drive_c and the prefix's other drives). */
  getDriveRoots(): Promise<string[]> {
    return this.platform.path.driveRoots();
  }

  async hasFileSize(path: string, size: number): Promise<boolean> {
    return (await this.platform.fs.stat(path)).size === size;
  }

  /** Files in the whole tree; folders are not counted. */
  async countFiles(folder: string): Promise<number> {
    try {
      return await this.countFilesBelow(folder);
    } catch (failure) {
      throw new Error(`Failed to count files in '${folder}': ${errorText(failure)}`);
    }
  }

  /**
   * Whether two folders lie on one drive, so that a rename can move between
   * them: Windows-style paths compare their drives, the host's own paths the
   * device of their nearest existing folder.
   */
  async isSameDrive(first: string, second: string): Promise<boolean> {
    if (isWindowsStylePath(first) && isWindowsStylePath(second)) return getDriveKey(first) === getDriveKey(second);
    const [a, b] = await Promise.all([this.deviceOf(first), this.deviceOf(second)]);
    return a === b;
  }

  /** Renames the file on one drive, copies it across drives (the source then stays); replaces the target. */
  async moveFile(name: string, fromFolder: string, toFolder: string): Promise<void> {
    try {
      const from = await this.platform.path.join(fromFolder, name);
      const to = await this.platform.path.join(toFolder, name);
      if (await this.isSameDrive(fromFolder, toFolder)) {
        await this.platform.fs.rename(from, to);
      } else {
        await this.platform.fs.copyFile(from, to);
      }
    } catch (failure) {
      throw new Error(`Failed to move file '${name}': ${errorText(failure)}`);
    }
  }

  /**
   * Moves the tree's files one at a time, in listing order; folders are
   * created at the destination and left in place at the source, which the
   * caller removes.
   */
  async moveFolder(source: string, destination: string, onFile?: (name: string) => void): Promise<void> {
    let entries;
    try {
      entries = await this.platform.fs.readDir(source);
    } catch (failure) {
      throw new Error(`Failed to read folder '${source}': ${errorText(failure)}`);
    }
    if (!(await this.pathExists(destination))) await this.platform.fs.mkdir(destination);
    for (const entry of entries) {
      if (entry.isDirectory) {
        await this.moveFolder(
          await this.platform.path.join(source, entry.name),
          await this.platform.path.join(destination, entry.name),
          onFile,
        );
      } else {
        onFile?.(entry.name);
        await this.moveFile(entry.name, source, destination);
      }
    }
  }

  /** Probes with a file of a name of its own, so that no file of the user's is overwritten or deleted. */
  async isFolderWritable(folder: string): Promise<boolean> {
    try {
      const probe = await this.platform.path.join(folder, `.corvane-write-test-${randomSuffix()}.tmp`);
      await this.writeFileEnsuringFolder(probe, new Uint8Array());
      this.removePathIfExists(probe).catch(() => undefined);
      return true;
    } catch {
      return false;
    }
  }

  /**
   * Moves `games` and `package-cache` from the old base to the new one (the
   * empty text standing for the default): one rename each on one drive;
   * across drives every file is copied with progress and each old tree is
   * removed once copied. Nothing is undone after a failure.
   */
  async switchInstallBasePath(oldBase: string, newBase: string, progress: SwitchProgress): Promise<void> {
    if (oldBase === newBase) return;
    const from = oldBase || (await this.getDefaultInstallBasePath());
    const to = newBase || (await this.getDefaultInstallBasePath());
    if (from === to) return;

    const moves: { source: string; target: string }[] = [];
    for (const folder of [GAMES_FOLDER, PACKAGE_CACHE_FOLDER]) {
      const source = await this.platform.path.join(from, folder);
      if (!(await this.pathExists(source))) continue;
      // Removing the old tree after copying it would delete the new base with it.
      if (isSameOrAncestor(source, to)) throw invalidPathError(to);
      moves.push({ source, target: await this.platform.path.join(to, folder) });
    }
    if (moves.length === 0) return;

    if (await this.isSameDrive(from, to)) {
      await this.ensureFolder(to);
      for (const move of moves) await this.platform.fs.rename(move.source, move.target);
      return;
    }

    let total = 0;
    for (const move of moves) total += await this.countFiles(move.source);
    progress('', 0, total);
    await this.ensureFolder(to);
    let done = 0;
    for (const move of moves) {
      await this.moveFolder(move.source, move.target, (name) => {
        progress(name, done, total);
        done += 1;
      });
      await this.removePathIfExists(move.source);
    }
  }

  async clearPackageCache(): Promise<void> {
    await this.removePathIfExists(await this.getPackageCacheFolder());
  }

  async getPackageCacheSize(): Promise<number> {
    return this.measureFolder(await this.getPackageCacheFolder());
  }

  /** Bytes of every file below the folder; 0 when it is not a folder. */
  measureFolder(path: string): Promise<number> {
    return this.commands.run('get_folder_size', { path });
  }

  // ---- game files ----

  async readPathsIni(game: ApplicationRecord, channel: ChannelRecord): Promise<string> {
    return this.platform.fs.readTextFile(await this.getPathsIniPath(game, channel));
  }

  /** The channel's registry override, else RegBase\RegClient of paths.ini. */
  async getRegistryBasePath(game: ApplicationRecord, channel: ChannelRecord): Promise<string> {
    const override = channel['registry-override'];
    if (override) return override;
    const text = await this.readPathsIni(game, channel);
    const regBase = GamePathsFile.readValue(text, 'RegBase');
    const regClient = GamePathsFile.readValue(text, 'RegClient');
    if (regBase === '' || regClient === '') throw new Error('Invalid paths.ini provided');
    return joinRegistryPath(regBase, regClient);
  }

  async setGameRegistryValue(
    game: ApplicationRecord,
    channel: ChannelRecord,
    valueName: string,
    value: number | string,
  ): Promise<void> {
    if (!isGameRegistryValueName(valueName)) throw new Error(`Unknown game registry value: ${valueName}`);
    const base = await this.getRegistryBasePath(game, channel);
    await this.commands.run('set_registry_value', {
      basePath: joinRegistryPath(base, GAME_REGISTRY_SUBKEYS[valueName]),
      keyName: valueName,
      value,
    });
  }

  async deleteGameRegistry(game: ApplicationRecord, channel: ChannelRecord): Promise<void> {
    await this.commands.run('delete_registry_path', { basePath: await this.getRegistryBasePath(game, channel) });
  }

  async writeDefaultEngineCfg(game: ApplicationRecord, channel: ChannelRecord): Promise<void> {
    const path = await this.getEngineCfgPath(game, channel);
    const resolution = await this.getDefaultResolution(channel);
    await this.writeFileEnsuringFolder(path, EngineConfigFile.build(resolution));
  }

  /** Writes the default file first when there is none. */
  async readEngineCfg(game: ApplicationRecord, channel: ChannelRecord): Promise<string> {
    const path = await this.getEngineCfgPath(game, channel);
    if (!(await this.pathExists(path))) await this.writeDefaultEngineCfg(game, channel);
    return this.platform.fs.readTextFile(path);
  }

  async writeEngineCfg(game: ApplicationRecord, channel: ChannelRecord, text: string): Promise<void> {
    await this.writeFileEnsuringFolder(await this.getEngineCfgPath(game, channel), text);
  }

  /** The version's manifest.xml from the package cache, parsed. */
  async readManifest(game: ApplicationRecord, version: string): Promise<Document> {
    const path = await this.getPackageCachePath('manifest.xml', game.category, game.id, version);
    const text = await this.platform.fs.readTextFile(path);
    const document = new DOMParser().parseFromString(text, 'application/xml');
    if (document.getElementsByTagName('parsererror').length > 0) {
      throw new Error(`The manifest file for version: ${version} is not well-formed XML`);
    }
    return document;
  }

  /** packageinfo.json of an unpacked dependency package; the installer must lie inside its folder. */
  async readDependencyInfo(folder: string): Promise<DependencyInfo> {
    const text = await this.platform.fs.readTextFile(await this.platform.path.join(folder, 'packageinfo.json'));
    const info: unknown = JSON.parse(text);
    if (typeof info !== 'object' || info === null || Array.isArray(info)) {
      throw new Error('packageinfo.json does not hold a JSON object');
    }
    const record = info as Record<string, unknown>;
    const command = record['command'];
    const args = record['arguments'];
    const codes = record['success-codes'] ?? [];
    if (typeof command !== 'string') throw new Error('packageinfo.json has no "command" text');
    if (typeof args !== 'string') throw new Error('packageinfo.json has no "arguments" text');
    if (!Array.isArray(codes) || !codes.every((code) => Number.isInteger(code))) {
      throw new Error('packageinfo.json has "success-codes" that are not a list of integers');
    }
    return {
      fullPath: await this.joinInside(folder, command),
      args: args.split(' '),
      successCodes: codes as number[],
      executableName: command,
    };
  }

  // ---- programs, opening, dialogs ----

  /**
   * Runs the command interpreter with the caller's arguments, each made
   * literal, followed by "&& exit %ERRORLEVEL%" so that the interpreter ends
   * with the program's exit code. With success codes it waits for the end;
   * without, it answers as soon as the process has started.
   */
  async runCmd(args: readonly string[], successCodes: readonly number[] = []): Promise<RunCmdResult> {
    const argv = [...args.map(cmdLiteralArgument), '&&', 'exit', '%ERRORLEVEL%'];
    if (successCodes.length === 0) {
      await this.platform.shell.spawn('cmd', argv);
      return { isSuccess: true, code: 0 };
    }
    const output = await this.platform.shell.execute('cmd', argv);
    const code = output.code ?? -1;
    return { isSuccess: output.code !== null && successCodes.includes(code), code };
  }

  /**
   * Opens a file, folder or web address with the system's handler, without
   * waiting for it. Web addresses come from the catalogue, so only http and
   * https ones are opened.
   */
  openPath(path: string): void {
    const scheme = /^([A-Za-z][A-Za-z0-9+.-]*):/.exec(path)?.[1];
    if (scheme !== undefined && scheme.length > 1 && !/^https?$/i.test(scheme)) {
      console.warn(`Not opening an address of the scheme "${scheme}"`);
      return;
    }
    this.platform.openPath(path);
  }

  async openExistingFolder(path: string): Promise<void> {
    if (!(await this.pathExists(path))) throw invalidPathError(path);
    this.openPath(path);
  }

  openExecutableDialog(): Promise<string> {
    return this.pickPath({ directory: false, multiple: false, filters: [{ name: 'game.exe', extensions: ['exe'] }] });
  }

  openFolderDialog(): Promise<string> {
    return this.pickPath({ directory: true, multiple: false });
  }

  // ---- commands ----

  computeFileChecksum(path: string): Promise<string> {
    return this.commands.run('get_file_checksum', { filePath: path });
  }

  async listScreenResolutions(): Promise<Resolution[]> {
    const modes = await this.commands.run('get_screen_resolutions');
    return modes.map(([width, height]) => ({ width, height }));
  }

  /** The display modes up to the channel's height limit (none, or 0, means every mode). */
  async getAllowedResolutions(channel: ChannelRecord): Promise<Resolution[]> {
    const modes = await this.listScreenResolutions();
    const limitText = channel['render-height-limit'];
    const limit = limitText === undefined ? 0 : Number.parseInt(String(limitText), 10);
    const allowed = limit === 0 ? modes : modes.filter((mode) => mode.height <= limit);
    if (allowed.length === 0) throw new Error('No resolutions supported!');
    return allowed;
  }

  /** The size of the monitor that shows the launcher, else the largest allowed mode. */
  async getDefaultResolution(channel: ChannelRecord): Promise<Resolution> {
    let monitor = null;
    try {
      monitor = await this.platform.window.currentMonitor();
    } catch {
      // An unknown monitor falls back to the display modes.
    }
    if (monitor) return { width: monitor.size.width, height: monitor.size.height };
    const allowed = await this.getAllowedResolutions(channel);
    return allowed[allowed.length - 1];
  }

  getRenderDeviceName(channel: ChannelRecord): Promise<string> {
    return this.commands.run('get_display_device_name', {
      getDriverOnly: Object.hasOwn(channel, 'render-height-limit'),
    });
  }

  pingServerAddress(address: string): Promise<number> {
    return this.commands.run('ping_server', { ip: address });
  }

  async findGameExecutables(game: ApplicationRecord, channel: ChannelRecord): Promise<string[]> {
    const entries = await this.platform.fs.readDir(await this.getInstallFolder(game, channel));
    return entries.map((entry) => entry.name).filter((name) => GAME_EXECUTABLE.test(name));
  }

  // ---- helpers ----

  /** Joins outside pieces to a folder, refusing any that would lead out of it. */
  private joinInside(base: string, ...pieces: string[]): Promise<string> {
    assertPiecesInside(base, pieces);
    return this.platform.path.join(base, ...pieces);
  }

  private async countFilesBelow(folder: string): Promise<number> {
    let count = 0;
    for (const entry of await this.platform.fs.readDir(folder)) {
      count += entry.isDirectory ? await this.countFilesBelow(await this.platform.path.join(folder, entry.name)) : 1;
    }
    return count;
  }

  /** The device of the path, or of its nearest existing parent when it does not exist yet. */
  private async deviceOf(path: string): Promise<number> {
    for (let folder = path; ; ) {
      try {
        return (await this.platform.fs.stat(folder)).dev;
      } catch (failure) {
        const parent = getParentFolder(folder);
        const next = parent === '' && folder.startsWith('/') && folder !== '/' ? '/' : parent;
        if (next === '' || next === folder) throw failure;
        folder = next;
      }
    }
  }

  private async pickPath(options: OpenDialogOptions): Promise<string> {
    try {
      const chosen = await this.platform.dialog.open(options);
      if (Array.isArray(chosen)) return chosen[0] ?? '';
      return chosen ?? '';
    } catch (failure) {
      console.warn(`The file dialog failed: ${errorText(failure)}`);
      return '';
    }
  }
}

function randomSuffix(): string {
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
}
