import { serviceHosts } from './generated/service-hosts';

/** A path prefix the front-end uses in place of a service's absolute base address. */
export interface ProxyEntry {
  readonly from: string;
  readonly to: string;
}

/** The launcher API, then its mirror, in order of preference. */
export const LAUNCHER_API_PREFIX = '/crv-apis';
export const LAUNCHER_API_MIRROR_PREFIX = '/halvorn-apis';
/** The game-server hub's mirror; used only for the server list. */
export const SERVER_HUB_MIRROR_PREFIX = '/halvorn-qtn';

/**
 * Prefixes and the bases they stand for, looked up in this order. The scheme
 * is fixed: bearer tokens and passwords travel to these hosts.
 */
export const apiProxyTable: readonly ProxyEntry[] = [
  { from: LAUNCHER_API_PREFIX, to: `https://${serviceHosts.launcherApi}/apis` },
  { from: LAUNCHER_API_MIRROR_PREFIX, to: `https://${serviceHosts.launcherApiMirror}/apis` },
  { from: SERVER_HUB_MIRROR_PREFIX, to: `https://${serviceHosts.serverHubMirror}` },
];

/** The prefixes that lead to a launcher API host, primary first. */
export const launcherApiPrefixes: readonly string[] = [LAUNCHER_API_PREFIX, LAUNCHER_API_MIRROR_PREFIX];

/** Base address of the game-server hub (absolute; never rewritten). */
export const serverHubBaseUrl = `https://${serviceHosts.serverHub}`;

/** The outside community's public list of base-game servers, query included. */
export const publicServerListUrl = `https://${serviceHosts.publicServerList}/outrider?timeleft=&Time_Remaining=&_players=1`;

/**
 * The absolute address for `url`: the first entry whose prefix begins it has
 * that prefix replaced by its base; any other address is returned unchanged.
 */
export function resolveApiUrl(url: string, table: readonly ProxyEntry[] = apiProxyTable): string {
  const entry = table.find((candidate) => url.startsWith(candidate.from));
  return entry ? entry.to + url.slice(entry.from.length) : url;
}
