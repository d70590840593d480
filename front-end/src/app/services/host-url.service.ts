import { HttpClient, HttpHeaders } from '@angular/common/http';
import { Injectable } from '@angular/core';
import { catchError, defer, Observable, of, timeout } from 'rxjs';

import { apiProxyTable, launcherApiPrefixes } from './api-hosts';

/** How long the first catalogue attempt may take before the mirror is asked. */
export const PRIMARY_API_TIME_LIMIT_MS = 8000;

/**
 * Decides which launcher API host is asked. It starts at the primary host and
 * moves to the mirror for the rest of the run once the primary stays silent
 * on a catalogue request; a host that answers with an error is not left,
 * since the offline answer covers that case.
 */
@Injectable({ providedIn: 'root' })
export class HostUrlService {
  readonly PRIMARY_API: string = launcherApiPrefixes[0];
  readonly MIRROR_APIS: readonly string[] = launcherApiPrefixes.slice(1);

  private host = this.PRIMARY_API;

  /** The prefix launcher API requests are sent to. */
  get currentHost(): string {
    return this.host;
  }

  getHostUrl(): string {
    return this.host;
  }

  /** The absolute base address behind the current prefix (what native downloads need). */
  getFullHostUrl(): string {
    return apiProxyTable.find((entry) => entry.from === this.host)?.to ?? this.host;
  }

  /**
   * POSTs `path` (no body) at the current host; when no reply arrives within
   * the time limit, or the request fails, the mirrors are asked in turn.
   */
  useApiWithMirrorFallback<T>(path: string, headers: HttpHeaders, defaultValue: T, http: HttpClient): Observable<T> {
    return defer(() => http.post<T>(this.host + path, null, { headers })).pipe(
      timeout(PRIMARY_API_TIME_LIMIT_MS),
      catchError(() => this.tryMirrors([...this.MIRROR_APIS], path, headers, defaultValue, http)),
    );
  }

  /**
   * Asks each prefix in turn, switching the current host to it first (for
   * good, whatever the answer); gives `defaultValue` when none is left.
   */
  tryMirrors<T>(prefixes: string[], path: string, headers: HttpHeaders, defaultValue: T, http: HttpClient): Observable<T> {
    return defer(() => {
      if (prefixes.length === 0) {
        return of(defaultValue);
      }
      const [prefix, ...rest] = prefixes;
      this.host = prefix;
      return http
        .post<T>(prefix + path, null, { headers })
        .pipe(catchError(() => this.tryMirrors(rest, path, headers, defaultValue, http)));
    });
  }
}
