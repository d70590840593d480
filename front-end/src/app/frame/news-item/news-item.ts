import { ChangeDetectionStrategy, Component, computed, inject, input } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';

import { NewsItem } from '../../services/catalogue-records';
import { DesktopService } from '../../services/desktop.service';
import { isWebAddress, permittedPictureAddress } from './web-address';

/** One news entry: picture, title, summary, date and a link to the full article. */
@Component({
  selector: 'app-news-item',
  imports: [MatButtonModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './news-item.html',
  styleUrl: './news-item.scss',
})
export class NewsItemComponent {
  private readonly desktop = inject(DesktopService);

  readonly newsItem = input.required<NewsItem>();

  /** The picture's address when it may be loaded (https or the app's own), else null and no picture. */
  readonly picture = computed(() => permittedPictureAddress(this.newsItem().image));

  /** Opens the article with the system's handler; other than web addresses are dropped, silently like any failure here. */
  openURL(uri: string): void {
    if (!isWebAddress(uri)) return;
    this.desktop.openPath(uri);
  }
}
