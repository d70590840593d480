/**
 * Records of the launcher API's catalogue, news and package details, with the
 * fields the front-end adds once they are loaded. Field names follow the API
 * as it sends them, kebab-case included.
 */

/** One name/value pair of a game's `extended-data`. */
export interface ExtendedDataEntry {
  name: string;
  value: string;
}

/** One link shown on the games page. */
export interface WebLink {
  name: string;
  uri: string;
}

/** Names of `extended-data` values the front-end reads. */
export const ExtendedDataName = {
  colour: 'colour',
  isServiceable: 'application.isservicable',
  serverChannel: 'serverchannel',
  usesOtrFolder: 'usesOtrFolder',
  registryOverride: 'registry-override',
  renderHeightLimit: 'render-height-limit',
} as const;

/** Only catalogue records of this category are games the launcher uses. */
export const GAMES_CATEGORY = 'games';

/** The game type that requires a community account. */
export const ACCOUNT_GAME_TYPE = 'crv-game-cvf';

/** One release channel of a game. */
export interface ChannelRecord {
  id: string;
  name: string;
  /** Four dotted numbers; "0.0.0.0" while offline. */
  'current-version': string;
  /** The channel name game servers report; the loader defaults it to `id`. */
  serverchannel?: string;
  /** "true" when the game keeps its user documents in its install folder. */
  usesOtrFolder?: string;
  'registry-override'?: string;
  'render-height-limit'?: number | string;

  // Added by the front-end.
  /** Installed version; absent when the channel is not installed. */
  installedVersion?: string;
  /** Executable path of an imported channel. */
  importPath?: string;
  /** True for a channel known only from the installed-games record. */
  isLeftoverChannel?: boolean;
}

/** One game of the catalogue. */
export interface ApplicationRecord {
  id: string;
  name: string;
  category: string;
  type: string;
  channels: ChannelRecord[];
  'extended-data': ExtendedDataEntry[];
  'web-links': WebLink[];

  // Added by the front-end.
  /** `extended-data` as a name/value map. */
  data?: Record<string, string>;
  isAccountRequired?: boolean;
  /** The game's icon as a data URL. */
  icon?: string;
  news?: NewsItem[];
}

/** One news item; lists are keyed by `topic-id`. */
export interface NewsItem {
  'topic-id': string;
  title: string;
  blurb: string;
  uri: string;
  image: string;
  /** Shown as it comes. */
  date: string;
}

/** Details of one package file; a dependency package has null subcategory and version. */
export interface PackageDetail {
  name: string;
  category: string;
  subcategory: string | null;
  version: string | null;
  size: number;
}

/**
 * A catalogue or record value as the text the front-end keeps: numbers and
 * booleans as their text form ("5", "true"), since the API and older records
 * carry them so; anything else (null, lists, objects) has no text form.
 */
export function asText(value: unknown): string | undefined {
  if (typeof value === 'string') return value;
  if ((typeof value === 'number' && Number.isFinite(value)) || typeof value === 'boolean') return String(value);
  return undefined;
}

/** A height limit as it may come: a finite number or a text; anything else has none. */
export function asHeightLimit(value: unknown): number | string | undefined {
  if (typeof value === 'number') return Number.isFinite(value) ? value : undefined;
  return typeof value === 'string' ? value : undefined;
}

/** A channel counts as installed when it has a non-empty installed version. */
export function isChannelInstalled(channel: ChannelRecord): boolean {
  return channel.installedVersion != null && channel.installedVersion !== '';
}
