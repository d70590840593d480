import { AsyncPipe } from '@angular/common';
import { ChangeDetectionStrategy, Component, inject, signal } from '@angular/core';
import { catchError, map, Observable, of, tap } from 'rxjs';

import { NewsItemComponent } from '../../frame/news-item/news-item';
import { NewsItem } from '../../services/catalogue-records';
import { CorvaneApiService } from '../../services/corvane-api.service';
import { LoadingOverlay } from '../../services/dialogs/loading-overlay';

/** The launcher's news. Made afresh, with a new request, on every visit. */
@Component({
  selector: 'app-home-page',
  imports: [AsyncPipe, LoadingOverlay, NewsItemComponent],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './home-page.html',
  styleUrl: './home-page.scss',
})
export class HomePageComponent {
  private readonly corvaneApiService = inject(CorvaneApiService);

  readonly isLoading = signal(true);

  // Subscribed by the template, so leaving the page abandons a request still running.
  readonly news$: Observable<NewsItem[]> = this.corvaneApiService.getNews('launcher-home').pipe(
    // A reply without a readable list, or a failure the HTTP layer did not
    // already turn into an empty list, shows as "no news" rather than an
    // overlay that never goes away.
    map((news: unknown) => (Array.isArray(news) ? (news as NewsItem[]) : [])),
    catchError((error: unknown) => {
      console.error('The news could not be loaded', error);
      return of([]);
    }),
    tap(() => this.isLoading.set(false)),
  );
}
