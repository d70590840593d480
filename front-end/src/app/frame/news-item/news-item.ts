import { ChangeDetectionStrategy, Component, inject, input } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';

import { GameFilesService } from '../../install/game-files';
import { NewsItem } from '../../services/catalogue-records';
import { isWebAddress } from './web-address';

/** One news entry: picture, title, summary, date and a link to the full article. */
@Component({
  selector: 'app-news-item',
  imports: [MatButtonModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './news-item.html',
  styleUrl: './news-item.scss',
})
export class NewsItemComponent {
  private readonly gameFiles = inject(GameFilesService);

  readonly newsItem = input.required<NewsItem>();

  /** Opens the article with the system's handler; other than web addresses are dropped, silently like any failure here. */
  openURL(uri: string): void {
    if (!isWebAddress(uri)) return;
    this.gameFiles.openPath(uri);
  }
}
