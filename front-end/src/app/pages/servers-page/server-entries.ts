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

/** The row of one server, or undefined when the catalogue has no game and channel for it. */
function serverEntryOf(server: ServerRecord, games: readonly ApplicationRecord[]): ServerEntry | undefined {
  const gameRef = games.find((game) => game.id === server.game);
  const channel = gameRef?.channels.find((candidate) => servesChannel(candidate, server));
  if (games.length > 0 && channel === undefined) {
    return undefined;
  }
  const status = server.status ?? {};
  return {
    ...server,
    gameRef,
    channelName: channel?.name,
    status: { ...status, players: sortedPlayers(status.players) },
  };
}

function byPlayersDescending(a: ServerEntry, b: ServerEntry): number {
  return numberOrZero(b.status.numplayers) - numberOrZero(a.status.numplayers);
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
    const entry = serverEntryOf(server, games);
    if (entry !== undefined) entries.push(entry);
  }
  return entries.sort(byPlayersDescending);
}

/** Servers made into rows between two turns of the page's other work. */
export const ENTRIES_PER_SLICE = 250;

/** Gives the page's other work (input, timers, painting) a turn before the next slice. */
export type YieldToPage = () => Promise<void>;

/** A task of its own after whatever is waiting already; not slowed down like nested timers. */
export const nextTask: YieldToPage =
  typeof MessageChannel === 'undefined'
    ? () => new Promise((resolve) => setTimeout(resolve))
    : () =>
        new Promise((resolve) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => {
            channel.port1.close();
            resolve();
          };
          channel.port2.postMessage(undefined);
        });

/**
 * Makes the rows of a server list in slices, so that a list of thousands
 * never holds the page for long: `buildServerEntries`' result, delivered to
 * `done` once complete. Starting a new build drops the one under way at its
 * next slice, so reloads that come quicker than their rows are made never
 * pile up: only the newest list is delivered.
 */
export class ServerEntriesBuilder {
  private generation = 0;
  private running: Promise<void> = Promise.resolve();
  private busy = false;

  constructor(
    private readonly done: (entries: ServerEntry[]) => void,
    private readonly yieldToPage: YieldToPage = nextTask,
    private readonly sliceSize = ENTRIES_PER_SLICE,
  ) {}

  /** True while a build is under way. */
  get isBuilding(): boolean {
    return this.busy;
  }

  /**
   * Starts making the rows of `servers`; a list that fits in one slice is
   * delivered before this returns.
   */
  start(servers: readonly ServerRecord[], games: readonly ApplicationRecord[]): void {
    const generation = ++this.generation;
    this.busy = true;
    this.running = this.build(generation, servers, games);
  }

  /** Drops the build under way, if any. */
  stop(): void {
    this.generation += 1;
    this.busy = false;
  }

  /** Settles when the newest build has been delivered or dropped. */
  async settled(): Promise<void> {
    let seen: Promise<void>;
    do {
      seen = this.running;
      await seen;
    } while (seen !== this.running);
  }

  private async build(generation: number, servers: readonly ServerRecord[], games: readonly ApplicationRecord[]): Promise<void> {
    // The list and catalogue are taken as they are now; a later list starts a build of its own.
    const list = [...servers];
    const entries: ServerEntry[] = [];
    for (let start = 0; start < list.length; start += this.sliceSize) {
      // A list of several slices starts in a task of its own, not in that of whoever started it.
      if (start > 0 || list.length > this.sliceSize) {
        await this.yieldToPage();
        if (generation !== this.generation) return;
      }
      const end = Math.min(list.length, start + this.sliceSize);
      for (let index = start; index < end; index += 1) {
        const entry = serverEntryOf(list[index], games);
        if (entry !== undefined) entries.push(entry);
      }
    }
    this.busy = false;
    this.done(entries.sort(byPlayersDescending));
  }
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
    return importOnly ? { kind: 'Import', disabled: isBusy, notes } : { kind: 'Install', disabled: isBusy || isOfflineMode, notes };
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
