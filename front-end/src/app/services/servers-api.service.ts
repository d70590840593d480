import { HttpClient } from '@angular/common/http';
import { inject, Injectable, NgZone } from '@angular/core';
import { catchError, defer, map, Observable, of, switchMap, tap } from 'rxjs';

import { publicServerListUrl, SERVER_HUB_MIRROR_PREFIX } from './api-hosts';
import { CommunityServerRecord } from './community-server-record';
import { parseJsonOffThread } from './json-off-thread';
import { isPlainObject } from './local-storage';
import { ServerListingsService } from './server-listings.service';
import { ServerRecord } from './server-record';
import { StoreService } from './store.service';

/** A list of servers to fall back on; `type` names the record form a list must be converted from. */
export interface ServerListSource {
  url: string;
  type?: new () => { toUnified(): ServerRecord };
}

/** Game ids the name and map of a server point to, tested in this order (case-sensitive). */
const GAME_GUESSES: readonly { game: string; names: readonly string[]; maps: readonly string[] }[] = [
  { game: 'imr', names: ['Iron Meridian', 'IMR'], maps: ['IM_'] },
  { game: 'sfl', names: ['Sandfall', 'SNW'], maps: ['SNW_'] },
  { game: 'cvf', names: ['Cobalt Vale Front'], maps: ['CVF_'] },
  { game: 'mkl', names: ['Marble Keep Legacy', 'MKL'], maps: ['MK_'] },
  { game: 'lh', names: ['Lantern Hollow'], maps: [] },
  { game: 'jg', names: ['Juniper Gate', 'JG'], maps: ['JG3_'] },
  { game: 'ob', names: ['Oriel Bay'], maps: ['OB_'] },
  { game: 'fso', names: ['Frost Standoff', 'FSO'], maps: ['FSO_'] },
];

/** The base game, which every server not recognised as another game belongs to. */
const BASE_GAME = 'otr';

/** Live state the hub asks for: with names, maps, teams and players. */
const FULL_STATUS_LEVEL = 2;

function text(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

/** A list the pages can show: an array of records. Anything else (an error page, say) is a failed source. */
function serverList(body: unknown): unknown[] {
  if (!Array.isArray(body) || !body.every(isPlainObject)) {
    throw new Error('The server list is not a list of servers');
  }
  return body;
}

/**
 * The list of running game servers: the hub, else its mirror, else the
 * outside community's list (converted, with guessed games and channels),
 * else the hub's last answer. Only a hub answer replaces that cache.
 */
@Injectable({ providedIn: 'root' })
export class ServersApiService {
  private readonly http = inject(HttpClient);
  private readonly listings = inject(ServerListingsService);
  private readonly store = inject(StoreService);
  private readonly zone = inject(NgZone);

  /** The fallbacks, in order, after the hub itself. */
  readonly mirrors: readonly ServerListSource[] = [
    { url: `${SERVER_HUB_MIRROR_PREFIX}/listings/getAll/v2?statusLevel=${FULL_STATUS_LEVEL}` },
    { url: publicServerListUrl, type: CommunityServerRecord },
  ];

  /** Never fails: the last resort is the cached list, possibly empty. */
  getServers(): Observable<ServerRecord[]> {
    return this.listings.listingsGetAllV2Get(FULL_STATUS_LEVEL).pipe(
      map((body) => serverList(body) as ServerRecord[]),
      tap((servers) => this.store.setCachedServers(servers)),
      catchError(() => this.tryMirrors(this.mirrors)),
    );
  }

  /** Sets the game and then the channel of `server` where they are missing; returns the same record. */
  addExtraServerAttributes(server: ServerRecord): ServerRecord {
    if (!server.game) {
      server.game = this.guessGame(server);
    }
    if (!server.channel) {
      server.channel = this.guessChannel(server);
    }
    return server;
  }

  /** The game a server runs: as the hub last listed it, else by its name and map. */
  guessGame(server: ServerRecord): string {
    const known = this.cachedMatch(server, 'game');
    if (known !== undefined) {
      return known;
    }
    const name = text(server.status?.name);
    const map = text(server.status?.map);
    if (name === undefined || map === undefined) {
      return BASE_GAME;
    }
    const guess = GAME_GUESSES.find(
      (rule) => rule.names.some((part) => name.includes(part)) || rule.maps.some((part) => map.includes(part)),
    );
    return guess?.game ?? BASE_GAME;
  }

  /** The channel a server runs: as the hub last listed it, else "testing" for test servers of a game. */
  guessChannel(server: ServerRecord): string {
    const known = this.cachedMatch(server, 'channel');
    if (known !== undefined) {
      return known;
    }
    const name = text(server.status?.name);
    if (server.game === BASE_GAME || name === undefined) {
      return 'release';
    }
    return name.includes('Test') ? 'testing' : 'release';
  }

  /** The field of the first cached hub record at the same address and port that has it. */
  private cachedMatch(server: ServerRecord, field: 'game' | 'channel'): string | undefined {
    const match = this.store
      .cachedServers()
      .find((cached) => cached.address === server.address && cached.port === server.port && !!cached[field]);
    return match?.[field];
  }

  private tryMirrors(sources: readonly ServerListSource[]): Observable<ServerRecord[]> {
    return defer(() => {
      if (sources.length === 0) {
        return of(this.store.cachedServers());
      }
      const [source, ...rest] = sources;
      // A mirror of the hub answers as much as the hub: parsed off the page's thread too.
      return this.http.get(source.url, { responseType: 'text' }).pipe(
        switchMap((text) => parseJsonOffThread(text, { zone: this.zone })),
        map((body) => this.convert(source, body)),
        catchError(() => this.tryMirrors(rest)),
      );
    });
  }

  private convert(source: ServerListSource, body: unknown): ServerRecord[] {
    const list = serverList(body);
    const type = source.type;
    if (type === undefined) {
      return list as ServerRecord[];
    }
    return list.map((element) => this.addExtraServerAttributes(Object.assign(new type(), element).toUnified()));
  }
}
