import { ApplicationRecord, ChannelRecord, ExtendedDataName } from '../../services/catalogue-records';
import { ServerEntry } from '../../services/server-entry';
import { ServerPlayer, ServerRecord } from '../../services/server-record';

/** The version an import records; such an install is never updated from the server browser. */
const IMPORTED_VERSION = '0.0.0.0';

/** Counted as the maximum when a server does not say how many players it takes. */
const DEFAULT_MAX_PLAYERS = 1000;

/** The hub sends these as it likes; anything but a number sorts as 0. */
function numberOrZero(value: unknown): number {
  return typeof value === 'number' && !Number.isNaN(value) ? value : 0;
}

function servesChannel(channel: ChannelRecord, server: Pick<ServerRecord, 'channel'>): boolean {
  return typeof server.channel === 'string' && channel.serverchannel === server.channel;
}

/** Position in the game's channels of the first channel that serves the server's channel; -1 when none does. */
export function serverChannelIndex(game: ApplicationRecord, server: Pick<ServerRecord, 'channel'>): number {
  return game.channels.findIndex((channel) => servesChannel(channel, server));
}

function sortedPlayers(players: unknown): ServerPlayer[] {
  if (!Array.isArray(players)) {
    return [];
  }
  // Array sort is stable: players with equal scores keep the order the server gave.
  return players
    .filter((player): player is ServerPlayer => typeof player === 'object' && player !== null)
    .sort((a, b) => numberOrZero(b.score) - numberOrZero(a.score));
}

/**
 * The server browser's rows: every server of a game and channel of the
 * catalogue (every server while the catalogue is empty) with its game and
 * channel name attached and its players by score, most players first.
 * Servers with equal player counts keep the order of the list.
 */
export function buildServerEntries(servers: readonly ServerRecord[], games: readonly ApplicationRecord[]): ServerEntry[] {
  const entries: ServerEntry[] = [];
  for (const server of servers) {
    const gameRef = games.find((game) => game.id === server.game);
    const channel = gameRef?.channels.find((candidate) => servesChannel(candidate, server));
    if (games.length > 0 && channel === undefined) {
      continue;
    }
    const status = server.status ?? {};
    entries.push({
      ...server,
      gameRef,
      channelName: channel?.name,
      status: { ...status, players: sortedPlayers(status.players) },
    });
  }
  return entries.sort((a, b) => numberOrZero(b.status.numplayers) - numberOrZero(a.status.numplayers));
}

/**
 * Whether a server can be selected: no field it carries is null or undefined.
 * Fields the record does not carry are not asked for, and the status is not
 * looked into; `gameRef` and `channelName` are always carried.
 */
export function isSafeServer(entry: ServerEntry): boolean {
  return Object.values(entry).every((value) => value !== null && value !== undefined);
}

export function isServerFull(entry: ServerEntry): boolean {
  return (entry.status.numplayers ?? 0) >= (entry.status.maxplayers ?? DEFAULT_MAX_PLAYERS);
}

export function isImportOnly(game: ApplicationRecord | undefined): boolean {
  return game?.data?.[ExtendedDataName.isServiceable] === 'false';
}

export const DrawerNote = {
  installing: 'A game is being installed already',
  offline: 'Cannot install in offline mode',
  noNickname: 'Set your nickname to play',
  loginRequired: 'Log in to play on this server',
  full: 'Server is full',
} as const;

export type DrawerActionKind = 'Import' | 'Install' | 'Update' | 'Join';

/** What the drawer offers for the selected server. */
export interface DrawerAction {
  kind: DrawerActionKind;
  disabled: boolean;
  notes: string[];
  /** The installed channel the server is joined or updated through; absent while the game is not installed. */
  channel?: ChannelRecord;
}

export interface DrawerConditions {
  isInstalling: boolean;
  /** An install, import, uninstall or install folder move runs: none other starts meanwhile. */
  isInstallWorkRunning?: boolean;
  isOfflineMode: boolean;
  isNicknameSet: boolean;
  isLoginRequired: boolean;
  isServerFull: boolean;
}

/**
 * The one action the drawer shows for a selected server, whether it can run
 * now, and why not. `channel` is the installed channel that serves the server
 * (the `installedServerChannel` pipe) and `outdated` whether its installed
 * version is older than its current one (the `versionLessThan` pipe); the
 * page's markup applies both.
 */
export function drawerAction(
  entry: ServerEntry,
  channel: ChannelRecord | undefined,
  outdated: boolean,
  conditions: DrawerConditions,
): DrawerAction {
  const { isInstalling, isOfflineMode, isNicknameSet, isLoginRequired } = conditions;
  const isBusy = isInstalling || conditions.isInstallWorkRunning === true;
  if (channel === undefined) {
    const importOnly = isImportOnly(entry.gameRef);
    const notes = isInstalling ? [DrawerNote.installing] : isOfflineMode && !importOnly ? [DrawerNote.offline] : [];
    return importOnly
      ? { kind: 'Import', disabled: isBusy, notes }
      : { kind: 'Install', disabled: isBusy || isOfflineMode, notes };
  }

  const playNote = !isNicknameSet
    ? DrawerNote.noNickname
    : isLoginRequired
      ? DrawerNote.loginRequired
      : conditions.isServerFull
        ? DrawerNote.full
        : undefined;
  const playNotes = playNote === undefined ? [] : [playNote];
  const installedVersion = channel.installedVersion ?? '';
  const updatable = installedVersion > IMPORTED_VERSION && outdated;
  if (updatable) {
    return { kind: 'Update', disabled: isBusy, notes: [...(isInstalling ? [DrawerNote.installing] : []), ...playNotes], channel };
  }
  return { kind: 'Join', disabled: !isNicknameSet || isLoginRequired || conditions.isServerFull, notes: playNotes, channel };
}
