import {
  ApplicationRecord,
  asHeightLimit,
  asText,
  ChannelRecord,
  ExtendedDataName,
  GAMES_CATEGORY,
  isChannelInstalled,
} from './catalogue-records';
import { isPlainObject } from './local-storage';

/**
 * One installed or imported channel, as kept in the installed-games record.
 * Properties are created in this order and a property without a value is left
 * out, so the stored JSON keeps a stable shape.
 */
export interface InstalledGameEntry {
  gameId: string;
  channelId: string;
  /** "0.0.0.0" marks an imported channel whose version was not identified. */
  version: string;
  serverchannel?: string;
  type?: string;
  gameName?: string;
  channelName?: string;
  /** Empty when the game has no colour. */
  colour?: string;
  /** For an imported channel: the game executable that was picked. */
  path?: string;
  usesOtrFolder?: string;
  registryOverride?: string;
  renderHeightLimit?: number | string;
}

/** Icons as cached by the store: "<game id>.ico" to a data URL. */
export type IconCache = Readonly<Record<string, string>>;

export function iconKey(gameId: string): string {
  return `${gameId}.ico`;
}

const optionalTextFields = [
  'serverchannel',
  'type',
  'gameName',
  'channelName',
  'colour',
  'path',
  'usesOtrFolder',
  'registryOverride',
] as const;

/** Checks one parsed element of the stored record. */
export function isInstalledGameEntry(value: unknown): value is InstalledGameEntry {
  if (!isPlainObject(value)) {
    return false;
  }
  if (typeof value['gameId'] !== 'string' || typeof value['channelId'] !== 'string') {
    return false;
  }
  if (typeof value['version'] !== 'string' || value['version'] === '') {
    return false;
  }
  // A field written as null counts as absent.
  if (!optionalTextFields.every((field) => value[field] == null || typeof value[field] === 'string')) {
    return false;
  }
  const limit = value['renderHeightLimit'];
  return limit == null || typeof limit === 'string' || typeof limit === 'number';
}

export function isInstalledGameEntryList(value: unknown): value is InstalledGameEntry[] {
  return Array.isArray(value) && value.every(isInstalledGameEntry);
}

/** What could be read of a stored record, and how many of its elements had to be left out. */
export interface InstalledGamesReading {
  entries: InstalledGameEntry[];
  dropped: number;
}

/**
 * Reads a parsed record element by element: an element without a game id,
 * channel id or version is left out, and so is a field that has no usable
 * value; numbers and booleans in text fields (as older versions wrote them)
 * read as their text. Null when the record is not a list at all.
 */
export function readInstalledGameEntries(value: unknown): InstalledGamesReading | null {
  if (!Array.isArray(value)) {
    return null;
  }
  const entries: InstalledGameEntry[] = [];
  for (const element of value as unknown[]) {
    const entry = installedGameEntryFrom(element);
    if (entry !== null) entries.push(entry);
  }
  return { entries, dropped: value.length - entries.length };
}

function installedGameEntryFrom(value: unknown): InstalledGameEntry | null {
  if (!isPlainObject(value)) {
    return null;
  }
  const gameId = asText(value['gameId']);
  const channelId = asText(value['channelId']);
  const version = asText(value['version']);
  if (gameId === undefined || channelId === undefined || version === undefined || version === '') {
    return null;
  }
  const entry: Record<string, unknown> = { gameId, channelId, version };
  for (const field of optionalTextFields) {
    entry[field] = asText(value[field]);
  }
  entry['renderHeightLimit'] = asHeightLimit(value['renderHeightLimit']);
  return withoutAbsent(entry) as unknown as InstalledGameEntry;
}

/**
 * Copies `source` without the properties that have no value (undefined, or
 * null as the catalogue may send it), keeping their order.
 */
function withoutAbsent<T extends object>(source: T): T {
  return Object.fromEntries(Object.entries(source).filter(([, value]) => value !== undefined && value !== null)) as T;
}

/** A channel the catalogue no longer offers, rebuilt from its entry. */
export function leftoverChannel(entry: InstalledGameEntry): ChannelRecord {
  return withoutAbsent<ChannelRecord>({
    id: entry.channelId,
    name: entry.channelName ?? entry.channelId,
    // Equal to the installed version so that no update is offered.
    'current-version': entry.version,
    installedVersion: entry.version,
    importPath: entry.path,
    isLeftoverChannel: true,
    serverchannel: entry.serverchannel,
    usesOtrFolder: entry.usesOtrFolder,
    'registry-override': entry.registryOverride,
    'render-height-limit': entry.renderHeightLimit,
  });
}

/** A game the catalogue no longer offers, rebuilt from one of its entries. */
export function leftoverGame(entry: InstalledGameEntry, icons: IconCache): ApplicationRecord {
  return withoutAbsent<ApplicationRecord>({
    id: entry.gameId,
    name: entry.gameName ?? entry.gameId,
    category: GAMES_CATEGORY,
    type: entry.type ?? '',
    channels: [leftoverChannel(entry)],
    'extended-data': [],
    'web-links': [],
    icon: icons[iconKey(entry.gameId)],
    data: { [ExtendedDataName.colour]: entry.colour ?? '' },
  });
}

/** `channel` with the given installed state; no version means not installed. */
function withInstalledState(channel: ChannelRecord, version?: string, path?: string): ChannelRecord {
  const { installedVersion: _version, importPath: _path, ...rest } = channel;
  if (version === undefined || version === '') {
    return rest;
  }
  return path == null || path === '' ? { ...rest, installedVersion: version } : { ...rest, installedVersion: version, importPath: path };
}

/**
 * Merges the installed-games record into a catalogue: catalogue channels get
 * their installed version and import path from the first matching entry, and
 * entries the catalogue no longer offers come back as leftover games (after
 * all catalogue games) or leftover channels (after the game's own channels).
 * Returns new records; the ones passed in are not changed.
 */
export function mergeInstalledGames(
  catalogue: readonly ApplicationRecord[],
  entries: readonly InstalledGameEntry[],
  icons: IconCache,
): ApplicationRecord[] {
  const findEntry = (gameId: string, channelId: string) =>
    entries.find((entry) => entry.gameId === gameId && entry.channelId === channelId);

  const games = catalogue.map((game) => {
    let changed = false;
    const channels = game.channels.map((channel) => {
      const entry = findEntry(game.id, channel.id);
      if (entry === undefined) {
        return channel;
      }
      changed = true;
      return withInstalledState(channel, entry.version, entry.path);
    });
    return changed ? { ...game, channels } : game;
  });

  for (const entry of entries) {
    const index = games.findIndex((game) => game.id === entry.gameId);
    if (index < 0) {
      games.push(leftoverGame(entry, icons));
      continue;
    }
    const game = games[index];
    if (!game.channels.some((channel) => channel.id === entry.channelId)) {
      games[index] = { ...game, channels: [...game.channels, leftoverChannel(entry)] };
    }
  }
  return games;
}

/** The installed-games record for `games`: one entry per installed channel, in list order. */
export function installedEntriesOf(games: readonly ApplicationRecord[]): InstalledGameEntry[] {
  const entries: InstalledGameEntry[] = [];
  for (const game of games) {
    for (const channel of game.channels) {
      if (!isChannelInstalled(channel)) {
        continue;
      }
      entries.push(installedEntryOf(game, channel));
    }
  }
  return entries;
}

/** The record's entry for an installed `channel` of `game`. */
function installedEntryOf(game: ApplicationRecord, channel: ChannelRecord): InstalledGameEntry {
  return withoutAbsent<InstalledGameEntry>({
    gameId: String(game.id),
    channelId: String(channel.id),
    version: channel.installedVersion as string,
    // Text fields as texts whatever the catalogue sent, so that the reader takes every entry back.
    serverchannel: asText(channel.serverchannel),
    type: asText(game.type),
    gameName: asText(game.name),
    channelName: asText(channel.name),
    colour: asText(game.data?.[ExtendedDataName.colour]) ?? '',
    path: asText(channel.importPath),
    usesOtrFolder: asText(channel.usesOtrFolder),
    registryOverride: asText(channel['registry-override']),
    renderHeightLimit: asHeightLimit(channel['render-height-limit']),
  });
}

/** Whether `games` hold the channel `channelId` of the game `gameId`. */
export function holdsChannel(games: readonly ApplicationRecord[], gameId: string, channelId: string): boolean {
  return games.some((game) => game.id === gameId && game.channels.some((channel) => channel.id === channelId));
}

/**
 * Adds `channel` of `game`, installed at `version`, to games that no longer
 * hold it, as a leftover built from the records the install ran with.
 */
export function withInstalledLeftover(
  games: readonly ApplicationRecord[],
  game: ApplicationRecord,
  channel: ChannelRecord,
  version: string,
  path: string | undefined,
  icons: IconCache,
): ApplicationRecord[] {
  return mergeInstalledGames(games, [installedEntryOf(game, withInstalledState(channel, version, path))], icons);
}

/**
 * Records (with a version) or forgets (without one) the installed state of one
 * channel. Forgetting also drops leftover channels that are no longer
 * installed, and a game that loses its last channel that way.
 */
export function withChannelInstalled(
  games: readonly ApplicationRecord[],
  gameId: string,
  channelId: string,
  version?: string,
  path?: string,
): ApplicationRecord[] {
  const updated = games.map((game) => {
    if (game.id !== gameId || !game.channels.some((channel) => channel.id === channelId)) {
      return game;
    }
    const channels = game.channels.map((channel) => (channel.id === channelId ? withInstalledState(channel, version, path) : channel));
    return { ...game, channels };
  });
  if (version !== undefined && version !== '') {
    return updated;
  }
  const result: ApplicationRecord[] = [];
  for (const game of updated) {
    const channels = game.channels.filter((channel) => !channel.isLeftoverChannel || isChannelInstalled(channel));
    if (channels.length === game.channels.length) {
      result.push(game);
    } else if (channels.length > 0) {
      result.push({ ...game, channels });
    }
  }
  return result;
}
