import { HttpClient, HttpHeaders } from '@angular/common/http';
import { inject, Injectable, NgZone } from '@angular/core';
import { Observable, switchMap } from 'rxjs';

import { serverHubBaseUrl } from './api-hosts';
import { parseJsonOffThread } from './json-off-thread';
import { ServerRecord } from './server-record';

/** Client of the game-server hub's listing interface. */
@Injectable({ providedIn: 'root' })
export class ServerListingsService {
  private readonly http = inject(HttpClient);
  private readonly zone = inject(NgZone);

  /** The hub's absolute base address; its requests are not rewritten. */
  get basePath(): string {
    return serverHubBaseUrl;
  }

  /**
   * Every listed server, with as much live state as `statusLevel` asks for.
   * A busy hub's answer is megabytes of JSON, so it is parsed off the page's
   * thread (`parseJsonOffThread`).
   */
  listingsGetAllV2Get(statusLevel: number): Observable<ServerRecord[]> {
    const query = `statusLevel=${encodeURIComponent(String(statusLevel))}`;
    return this.http
      .get(`${this.basePath}/listings/getAll/v2?${query}`, {
        headers: new HttpHeaders({ Accept: 'application/json' }),
        responseType: 'text',
      })
      .pipe(switchMap((text) => parseJsonOffThread(text, { zone: this.zone }) as Observable<ServerRecord[]>));
  }
}
