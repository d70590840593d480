import { HttpClient, HttpHeaders } from '@angular/common/http';
import { inject, Injectable } from '@angular/core';
import { Observable } from 'rxjs';

import { serverHubBaseUrl } from './api-hosts';
import { ServerRecord } from './server-record';

/** Client of the game-server hub's listing interface. */
@Injectable({ providedIn: 'root' })
export class ServerListingsService {
  private readonly http = inject(HttpClient);

  /** The hub's absolute base address; its requests are not rewritten. */
  get basePath(): string {
    return serverHubBaseUrl;
  }

  /** Every listed server, with as much live state as `statusLevel` asks for. */
  listingsGetAllV2Get(statusLevel: number): Observable<ServerRecord[]> {
    const query = `statusLevel=${encodeURIComponent(String(statusLevel))}`;
    return this.http.get<ServerRecord[]>(`${this.basePath}/listings/getAll/v2?${query}`, {
      headers: new HttpHeaders({ Accept: 'application/json' }),
      responseType: 'json',
    });
  }
}
