import { ServerEntry } from '../../services/server-entry';
import { StoreService } from '../../services/store.service';
import { FilterOption } from './filters/filter-option';

export type { FilterOption } from './filters/filter-option';

/**
 * The server browser's filter rules, kept free of the page so that they can be
 * checked on their own. The page computes its options and rows with them and
 * hands the filters' changes to the store through them.
 */

/**
 * The game filter's choices: one per game seen among `servers` that has a
 * catalogue game with an icon, in the order the servers come (the first
 * server of a game places it). Games of servers hidden by other filters are
 * offered too.
 */
export function serverGames(servers: readonly ServerEntry[]): FilterOption[] {
  const options = new Map<string, FilterOption>();
  for (const server of servers) {
    const game = server.game;
    const icon = server.gameRef?.icon;
    if (!game || !icon || options.has(game)) continue;
    options.set(game, { id: game, image: icon });
  }
  return Array.from(options.values());
}

/**
 * The region filter's choices: one per region seen among `servers`, in the
 * order the servers come. Servers without a region (absent or null) give none.
 */
export function serverRegions(servers: readonly ServerEntry[]): FilterOption[] {
  const options = new Map<string, FilterOption>();
  for (const server of servers) {
    // Outside data: only a region given as text is a choice.
    const region: unknown = server.region;
    if (typeof region !== 'string' || options.has(region)) continue;
    options.set(region, { id: region });
  }
  return Array.from(options.values());
}

/**
 * The rows the table shows, in the order of `servers`: a server stays when it
 * has a game that is not excluded, a region that is empty or not excluded,
 * and a name that contains `searchText` regardless of case. A server without
 * a name is never shown; an empty search text matches every name.
 */
export function filteredServers(
  servers: readonly ServerEntry[],
  searchText: string,
  excludedGames: readonly string[],
  excludedRegions: readonly string[],
): ServerEntry[] {
  const hiddenGames = new Set(excludedGames);
  const hiddenRegions = new Set(excludedRegions);
  const search = searchText.toLowerCase();
  return servers.filter((server) => {
    const game = server.game;
    if (!game || hiddenGames.has(game)) return false;
    const region = server.region;
    if (region && hiddenRegions.has(region)) return false;
    // Outside data: a name that is not text matches no search.
    const name: unknown = server.status.name;
    return typeof name === 'string' && name !== '' && name.toLowerCase().includes(search);
  });
}

/**
 * The ids a filter excludes after the user's change: those of the choices
 * offered now, in their order, that are not ticked. An id excluded earlier
 * whose servers are not listed now is not offered, so it is not kept.
 */
export function excludedAfterChange(options: readonly FilterOption[], tickedIds: readonly string[]): string[] {
  const ticked = new Set(tickedIds);
  return options.map((option) => option.id).filter((id) => !ticked.has(id));
}

/** Stores (and persists) the game exclusions after a change of the game filter. */
export function storeGameExclusions(
  store: Pick<StoreService, 'setExcludedServerGames'>,
  gameOptions: readonly FilterOption[],
  tickedIds: readonly string[],
): void {
  store.setExcludedServerGames(excludedAfterChange(gameOptions, tickedIds));
}

/** Stores (and persists) the region exclusions after a change of the region filter. */
export function storeRegionExclusions(
  store: Pick<StoreService, 'setExcludedServerRegions'>,
  regionOptions: readonly FilterOption[],
  tickedIds: readonly string[],
): void {
  store.setExcludedServerRegions(excludedAfterChange(regionOptions, tickedIds));
}
