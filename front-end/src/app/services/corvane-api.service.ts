import { HttpClient } from '@angular/common/http';
import { inject, Injectable } from '@angular/core';
import { catchError, map, Observable } from 'rxjs';

import { NewsItem } from './catalogue-records';
import { HostUrlService } from './host-url.service';
import { handleHttpError } from './http-error';
import { formBody, formHeaders } from './launcher-api.service';
import { isPlainObject } from './local-storage';

interface NewsReply {
  news?: unknown;
}

/** Client of the community's news. */
@Injectable({ providedIn: 'root' })
export class CorvaneApiService {
  private readonly http = inject(HttpClient);
  private readonly hostUrl = inject(HostUrlService);

  /** The news of a game (its id) or of the home page ("launcher-home"). */
  getNews(category: string): Observable<NewsItem[]> {
    return this.http
      .post<NewsReply | null>(this.hostUrl.getHostUrl() + '/corvane/1/get-news', formBody({ category }), {
        headers: formHeaders(),
      })
      .pipe(
        // A reply without a list means there is no news to show, not a failure.
        // Entries that are no records cannot be shown; the others are.
        map((reply) =>
          Array.isArray(reply?.news) ? (reply.news as unknown[]).filter((item): item is NewsItem => isPlainObject(item)) : [],
        ),
        catchError(handleHttpError),
      );
  }
}
