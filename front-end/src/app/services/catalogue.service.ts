import { inject, Injectable } from '@angular/core';
import {
  catchError,
  concatMap,
  defer,
  delay,
  finalize,
  forkJoin,
  from,
  map,
  mergeMap,
  Observable,
  of,
  switchMap,
  take,
  tap,
  throwError,
  toArray,
} from 'rxjs';

import {
  ACCOUNT_GAME_TYPE,
  ApplicationRecord,
  asHeightLimit,
  asText,
  ChannelRecord,
  ExtendedDataEntry,
  ExtendedDataName,
  GAMES_CATEGORY,
  NewsItem,
} from './catalogue-records';
import { CorvaneApiService } from './corvane-api.service';
import { iconKey } from './installed-games';
import { isPlainObject } from './local-storage';
import { LauncherApiService } from './launcher-api.service';
import { ServerRecord } from './server-record';
import { ServersApiService } from './servers-api.service';
import { StoreService } from './store.service';

/** How many game icons a catalogue load fetches at the same time. */
export const ICON_FETCH_CONCURRENCY = 2;

/** How long a catalogue load holds back its result after the games are set. */
export const GAMES_SETTLE_DELAY_MS = 500;

/** Extended-data values that every channel of a game inherits unless it carries its own, in this order. */
const CHANNEL_DEFAULT_KEYS = [
  ExtendedDataName.serverChannel,
  ExtendedDataName.usesOtrFolder,
  ExtendedDataName.registryOverride,
  ExtendedDataName.renderHeightLimit,
] as const;

/** Channel settings kept as texts. */
const TEXT_CHANNEL_KEYS = [ExtendedDataName.serverChannel, ExtendedDataName.usesOtrFolder, ExtendedDataName.registryOverride] as const;

/** `extended-data` as a map; a later entry of the same name replaces an earlier one. */
export function extendedDataMap(entries: readonly ExtendedDataEntry[] | null | undefined): Record<string, string> {
  const data: Record<string, string> = {};
  // Outside data: anything but a list of named entries adds nothing.
  if (!Array.isArray(entries)) return data;
  for (const entry of entries as readonly unknown[]) {
    // Values are texts; a number or boolean the API sends is kept as its text.
    const value = isPlainObject(entry) ? asText(entry['value']) : undefined;
    if (isPlainObject(entry) && typeof entry['name'] === 'string' && value !== undefined) {
      data[entry['name']] = value;
    }
  }
  return data;
}

/** A copy of the channel with the game-wide defaults filled in where the channel has no value of its own. */
export function applyChannelDefaults(channel: ChannelRecord, data: Readonly<Record<string, string>>): ChannelRecord {
  const result: Record<string, unknown> = { ...channel };
  // The channel's own settings in the form the installed-games record keeps them, so that
  // whatever the API sends, an installed channel reads back.
  const id = asText(channel.id);
  if (id !== undefined) result['id'] = id;
  for (const key of [...TEXT_CHANNEL_KEYS, ExtendedDataName.renderHeightLimit]) {
    if (result[key] == null) continue;
    const value = key === ExtendedDataName.renderHeightLimit ? asHeightLimit(result[key]) : asText(result[key]);
    if (value === undefined) delete result[key];
    else result[key] = value;
  }
  for (const key of CHANNEL_DEFAULT_KEYS) {
    if (result[key] == null && Object.prototype.hasOwnProperty.call(data, key)) {
      result[key] = data[key];
    }
  }
  if (result[ExtendedDataName.serverChannel] == null) {
    result[ExtendedDataName.serverChannel] = channel.id;
  }
  return result as unknown as ChannelRecord;
}

/** A catalogue record made ready for the pages: data map, account flag and channel defaults. */
export function prepareGame(record: ApplicationRecord): ApplicationRecord {
  const data = extendedDataMap(record['extended-data']);
  return {
    ...record,
    id: asText(record.id) ?? record.id,
    data,
    isAccountRequired: record.type === ACCOUNT_GAME_TYPE,
    // A channel entry that is no record cannot be shown or installed: it is left out.
    channels: (record.channels as readonly unknown[])
      .filter((channel): channel is ChannelRecord => isPlainObject(channel))
      .map((channel) => applyChannelDefaults(channel, data)),
  };
}

/** Plain code-unit order, so capitals come before small letters whatever the locale. */
export function compareGameNames(a: ApplicationRecord, b: ApplicationRecord): number {
  return a.name < b.name ? -1 : a.name > b.name ? 1 : 0;
}

/** True for no icon, or for the data URL of an empty image reply (no payload; some engines drop the header too). */
function isEmptyIcon(dataUrl: string | undefined): boolean {
  if (dataUrl === undefined) return true;
  const comma = dataUrl.indexOf(',');
  return comma === -1 || comma === dataUrl.length - 1;
}

function readAsDataUrl(blob: Blob): Observable<string> {
  return new Observable<string>((subscriber) => {
    const reader = new FileReader();
    reader.onload = () => {
      subscriber.next(String(reader.result));
      subscriber.complete();
    };
    reader.onerror = () => subscriber.error(reader.error ?? new Error('The icon could not be read'));
    reader.readAsDataURL(blob);
    return () => {
      if (reader.readyState === FileReader.LOADING) reader.abort();
    };
  });
}

/**
 * Fills the store with the game catalogue, the game icons, each game's news
 * and the server list.
 */
@Injectable({ providedIn: 'root' })
export class CatalogueService {
  private readonly store = inject(StoreService);
  private readonly launcherApiService = inject(LauncherApiService);
  private readonly corvaneApiService = inject(CorvaneApiService);
  private readonly serversApiService = inject(ServersApiService);

  /**
   * The list this service last set in the store, with the icons and news
   * attached since. The store keeps copies, so later icons and news are
   * attached here and the list is set again.
   */
  private catalogue: ApplicationRecord[] = [];
  /** Counts the lists set by catalogue loads, so that the news of an older list are not set over a newer one. */
  private generation = 0;

  /** Loads the catalogue and its icons, sets the games, and starts news, servers and the icon refresh. */
  loadGames(): Observable<ApplicationRecord[]> {
    return defer(() => {
      this.store.setGamesLoading(true);
      const freshIds: string[] = [];
      let settled = false;
      return this.launcherApiService.getApplications().pipe(
        take(1),
        map((records) => records.filter((record) => record.category === GAMES_CATEGORY).map(prepareGame)),
        switchMap((games) =>
          from(games).pipe(
            mergeMap((game) => this.withIcon(game, freshIds), ICON_FETCH_CONCURRENCY),
            toArray(),
          ),
        ),
        map((games) => [...games].sort(compareGameNames)),
        tap((sorted) => {
          this.publish(sorted);
          this.store.setGamesLoading(false);
          settled = true;
          this.loadGameNews(sorted);
          this.refreshServers();
          this.refreshGameIcons(sorted, freshIds);
        }),
        delay(GAMES_SETTLE_DELAY_MS),
        finalize(() => {
          // A failed or abandoned load must not leave the pages behind a loading overlay.
          if (!settled) this.store.setGamesLoading(false);
        }),
      );
    });
  }

  /** Loads the server list into the store. */
  loadServers(): Observable<ServerRecord[]> {
    return defer(() => {
      this.store.setServersLoading(true);
      return this.serversApiService.getServers().pipe(
        take(1),
        tap((servers) => {
          this.store.setServers(servers);
          this.store.setServersLoading(false);
        }),
        catchError((error: unknown) => {
          this.store.setServersLoading(false);
          return throwError(() => error);
        }),
      );
    });
  }

  /** Reloads the server list in the background. */
  refreshServers(): void {
    this.loadServers().subscribe({
      error: (error: unknown) => console.error('The server list could not be loaded:', errorText(error)),
    });
  }

  /** Fetches every game's news at once and sets the games again when all have answered. */
  loadGameNews(games: readonly ApplicationRecord[]): void {
    // Only the newest list gets its news; an older load's late answers are dropped.
    const generation = this.generation;
    const requests = games.map((game) =>
      this.corvaneApiService.getNews(game.id).pipe(
        take(1),
        map((news): [string, NewsItem[]] => [game.id, news]),
      ),
    );
    // forkJoin of nothing completes without a value; an empty catalogue still sets its (empty) list again.
    (requests.length === 0 ? of([] as [string, NewsItem[]][]) : forkJoin(requests)).subscribe({
      next: (answers) => {
        const newsById = new Map(answers);
        if (generation === this.generation) {
          this.setCatalogue(this.catalogue.map((game) => (newsById.has(game.id) ? { ...game, news: newsById.get(game.id) } : game)));
        }
      },
      error: (error: unknown) => console.error('The game news could not be loaded:', errorText(error)),
    });
  }

  /** Fetches the game's icon, caches it, and shows it wherever the game is listed. */
  updateGameIcon(game: ApplicationRecord): Observable<ApplicationRecord> {
    return this.fetchIcon(game).pipe(tap((updated) => this.showIcon(updated)));
  }

  /** Fetches again, one after the other, the icons that were taken from the cache. */
  refreshGameIcons(games: readonly ApplicationRecord[], freshIds: readonly string[]): void {
    from(games.filter((game) => !freshIds.includes(game.id)))
      .pipe(concatMap((game) => this.updateGameIcon(game)))
      .subscribe({
        error: (error: unknown) => console.error('The game icons could not be refreshed:', errorText(error)),
      });
  }

  /** The game with its cached icon at once, or with a freshly fetched one. */
  private withIcon(game: ApplicationRecord, freshIds: string[]): Observable<ApplicationRecord> {
    const cached = this.store.cachedGameIcons()[iconKey(game.id)];
    if (cached !== undefined) {
      return of({ ...game, icon: cached });
    }
    freshIds.push(game.id);
    return this.fetchIcon(game).pipe(
      catchError((error: unknown) => {
        // One unreadable icon must not cost the whole catalogue.
        console.error(`The icon of ${game.id} could not be read:`, errorText(error));
        return of(game);
      }),
    );
  }

  /** Fetches and caches the icon; the game copy carries it. */
  private fetchIcon(game: ApplicationRecord): Observable<ApplicationRecord> {
    const key = iconKey(game.id);
    return this.launcherApiService.getImage(key, GAMES_CATEGORY, game.id).pipe(
      take(1),
      switchMap((blob) => {
        const cached = this.store.cachedGameIcons()[key];
        // The icon request answers every failure with empty data; that must
        // not wipe a good cached icon (every offline start would otherwise).
        if (blob.size === 0 && !isEmptyIcon(cached)) {
          return of({ ...game, icon: cached });
        }
        return readAsDataUrl(blob).pipe(
          map((dataUrl) => {
            this.store.setCachedGameIcon(dataUrl, game);
            return { ...game, icon: dataUrl };
          }),
        );
      }),
    );
  }

  private publish(games: ApplicationRecord[]): void {
    this.generation += 1;
    this.setCatalogue(games);
  }

  private setCatalogue(games: ApplicationRecord[]): void {
    this.catalogue = games;
    this.store.setGames(games);
  }

  /** Puts a newly fetched icon on the listed game, if it is listed and the icon changed. */
  private showIcon(updated: ApplicationRecord): void {
    const listed = this.catalogue.find((game) => game.id === updated.id);
    if (listed === undefined || listed.icon === updated.icon) {
      return;
    }
    this.setCatalogue(this.catalogue.map((game) => (game === listed ? { ...game, icon: updated.icon } : game)));
  }
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
