import { inject, Injectable } from '@angular/core';
import { firstValueFrom } from 'rxjs';

import { errorText } from '../frame/shared/error-text';
import { GamePathsService } from '../install/game-files/game-paths.service';
import { toWindowsPath } from '../install/game-files/world-names';
import { ACCOUNT_GAME_TYPE, ApplicationRecord, ChannelRecord } from '../services/catalogue-records';
import { CatalogueService } from '../services/catalogue.service';
import { DesktopService } from '../services/desktop.service';
import { DialogService } from '../services/dialogs/dialog.service';
import { openMessage } from '../services/dialogs/message-dialog';
import { ServerRecord } from '../services/server-record';
import { StoreService } from '../services/store.service';
import { CvfStore } from './cvf-store';
import { CVF_JOIN_PASSWORD } from './join-settings';
import { PasswordDialogComponent } from './password-dialog/password-dialog';

/** A game and one of its channels, as a page has them selected. */
export interface GameSelection {
  game: ApplicationRecord;
  channel: ChannelRecord;
}

const DEFAULT_EXECUTABLE = 'game.exe';
const MAX_PLAYERS_WHEN_UNKNOWN = 1000;
const NO_GAME_SELECTED = 'There is no game selected.';

/**
 * The game's command line: "-launcher", then the server to join when
 * address, port and player name are all given (a port of 0 counts as none),
 * then the password when there is one. Each entry is one argument.
 */
export function buildGameArguments(address?: string, port?: number, playerName?: string, password?: string): string[] {
  const args = ['-launcher'];
  if (address && port && playerName) {
    args.push('+connect', `${address}:${port}`, '+netplayername', playerName);
  }
  if (password) {
    args.push('+password', password);
  }
  return args;
}

/** The render distance an executable's name stands for: its first digits, 0 when it has none. */
function renderDistanceOf(name: string): number {
  const digits = /\d+/.exec(name);
  return digits ? Number.parseInt(digits[0], 10) : 0;
}

/** `status.numplayers`, 0 when the server has no status or no count. */
function playerCount(server: ServerRecord): number {
  return server.status?.numplayers ?? 0;
}

/**
 * Starts games, alone or joined to a server, and opens a channel's folders.
 * Keeps nothing between calls; a started game lives on by itself.
 */
@Injectable({ providedIn: 'root' })
export class GameService {
  private readonly store = inject(StoreService);
  private readonly cvfstore = inject(CvfStore);
  private readonly dialog = inject(DialogService);
  private readonly paths = inject(GamePathsService);
  private readonly desktop = inject(DesktopService);
  private readonly catalogueService = inject(CatalogueService);

  async startGame(game: ApplicationRecord, channel: ChannelRecord): Promise<void> {
    const path = await this.findExecutablePath(game, channel);
    if (path === null) {
      this.showStartingErrorDialog();
      return;
    }
    await this.runGame(path);
  }

  /** `passworded`: the server's status says `password` true. */
  async joinServer(game: ApplicationRecord, channel: ChannelRecord, address: string, port: number, passworded: boolean): Promise<void> {
    const path = await this.findExecutablePath(game, channel);
    if (path === null) {
      this.showStartingErrorDialog();
      return;
    }
    const playerName = game.isAccountRequired ? this.store.username() : this.store.nickName();
    if (!passworded) {
      await this.runGame(path, address, port, playerName);
      return;
    }
    const password = await this.getPassword(game);
    if (password) {
      await this.runGame(path, address, port, playerName, password);
    }
  }

  /**
   * Games of the account type ship one executable per render distance; when
   * there are several, the stored render distance picks one. Any other game
   * starts "game.exe".
   */
  async getExecutableName(game: ApplicationRecord, channel: ChannelRecord): Promise<string> {
    if (game.type !== ACCOUNT_GAME_TYPE) return DEFAULT_EXECUTABLE;
    let found: string[];
    try {
      found = await this.paths.findGameExecutables(game, channel);
    } catch (failure) {
      // A folder that cannot be listed holds no executable of another name.
      console.warn(`The game folder could not be listed: ${errorText(failure)}`);
      return DEFAULT_EXECUTABLE;
    }
    if (found.length === 1) return found[0];
    if (found.length === 0) return DEFAULT_EXECUTABLE;
    const distance = this.cvfstore.cvfRenderdistance();
    const wanted = `game${distance}.exe`;
    return (
      found.find((name) => name === wanted) ??
      // The game's world ignores the case of file names; the host's does not.
      found.find((name) => name.toLowerCase() === wanted) ??
      // The settings offer each executable by its number, game.exe as 0: that choice must start it.
      found.find((name) => renderDistanceOf(name) === distance) ??
      wanted
    );
  }

  /** Starts the executable through the command interpreter and does not wait for it. */
  async runGame(executablePath: string, address?: string, port?: number, playerName?: string, password?: string): Promise<void> {
    const args = buildGameArguments(address, port, playerName, password);
    try {
      // The empty argument is start's window title, so that a quoted path is not taken for one.
      await this.desktop.runCmd(['/c', 'start', '', toWindowsPath(executablePath), ...args]);
      console.log('Game launched successfully using cmd');
    } catch (failure) {
      // The arguments may hold a password: they are never logged.
      console.error('Error while launching the game:', errorText(failure));
    }
  }

  showStartingErrorDialog(): void {
    openMessage(this.dialog, 'Failed to start the game', 'The game executable could not be found.');
  }

  /** The password to join a passworded server with; undefined when the user gave none. */
  async getPassword(game: ApplicationRecord): Promise<string | undefined> {
    if (game.type === ACCOUNT_GAME_TYPE) return CVF_JOIN_PASSWORD;
    const ref = this.dialog.open<PasswordDialogComponent, string, string>(PasswordDialogComponent, {
      data: 'This server requires a password.',
    });
    const password = await firstValueFrom(ref.afterClosed());
    return password || undefined;
  }

  /** Most players first; never 0, so sort with a stable sort to keep list order among equals. */
  compareServersByPlayers(a: ServerRecord, b: ServerRecord): number {
    return playerCount(a) > playerCount(b) ? -1 : 1;
  }

  /**
   * Joins the fullest server of the current channel that has room and that
   * the user may enter. `currentSelection` is read once the server list has
   * arrived, since the user may change the selection meanwhile.
   */
  async playOnline(game: ApplicationRecord, currentSelection: () => GameSelection | undefined): Promise<void> {
    let servers: ServerRecord[];
    try {
      servers = await firstValueFrom(this.catalogueService.loadServers(), { defaultValue: [] });
    } catch (failure) {
      console.error('The server list could not be loaded:', errorText(failure));
      servers = [];
    }
    const selection = currentSelection();
    if (selection !== undefined && selection.game.id !== game.id) {
      // Another game was chosen while the list loaded: its executable must not join this game's server.
      console.info('Not joining: another game was selected while the server list loaded');
      return;
    }
    const serverChannel = selection?.channel.serverchannel;
    const signedIn = this.store.username() !== '';
    const joinable = servers.filter(
      (server) =>
        server.game === game.id &&
        serverChannel !== undefined &&
        server.channel === serverChannel &&
        // The hub may send null for a server without live state.
        server.status != null &&
        (server.status.numplayers ?? 0) < (server.status.maxplayers ?? MAX_PLAYERS_WHEN_UNKNOWN) &&
        (server.status.password !== true || (game.isAccountRequired === true && signedIn)),
    );
    // Array.prototype.sort is stable; a subtraction keeps the comparison consistent.
    joinable.sort((a, b) => playerCount(b) - playerCount(a));
    const best = joinable[0];
    if (best && best.address && best.port && selection) {
      await this.joinServer(selection.game, selection.channel, best.address, best.port, best.status?.password === true);
      return;
    }
    openMessage(
      this.dialog,
      'No joinable servers',
      'There are no game servers available at this time, or all servers are full.\nPlease try again later.',
    );
  }

  async openInstallFolder(game?: ApplicationRecord, channel?: ChannelRecord): Promise<void> {
    const title = 'Failed to open install folder';
    if (!game || !channel) {
      openMessage(this.dialog, title, NO_GAME_SELECTED);
      return;
    }
    try {
      const folder = channel.importPath
        ? await this.paths.getDirectoryName(channel.importPath)
        : await this.paths.getGameFolder(game.id, channel.id);
      await this.desktop.openExistingFolder(folder);
    } catch (failure) {
      openMessage(this.dialog, title, errorText(failure));
    }
  }

  async openDocumentsFolder(game?: ApplicationRecord, channel?: ChannelRecord): Promise<void> {
    const title = 'Failed to open documents folder';
    if (!game || !channel) {
      openMessage(this.dialog, title, NO_GAME_SELECTED);
      return;
    }
    try {
      await this.desktop.openExistingFolder(await this.paths.getDocumentsFolder(game, channel));
    } catch (failure) {
      openMessage(this.dialog, title, errorText(failure));
    }
  }

  /** Falls back to the documents folder when the screenshots folder cannot be opened. */
  async openScreenshotsFolder(game?: ApplicationRecord, channel?: ChannelRecord): Promise<void> {
    if (!game || !channel) {
      openMessage(this.dialog, 'Failed to open screenshots folder', NO_GAME_SELECTED);
      return;
    }
    try {
      await this.desktop.openExistingFolder(await this.paths.getScreenshotsFolder(game, channel));
    } catch {
      await this.openDocumentsFolder(game, channel);
    }
  }

  /** The executable of an installed channel, or null when there is none. */
  private async findExecutablePath(game: ApplicationRecord, channel: ChannelRecord): Promise<string | null> {
    const name = await this.getExecutableName(game, channel);
    if (channel.importPath) return channel.importPath;
    try {
      return await this.paths.getGameExecutablePath(game, channel, name);
    } catch (failure) {
      console.warn(`The game executable could not be looked up: ${errorText(failure)}`);
      return null;
    }
  }
}
