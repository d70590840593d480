import { ChangeDetectionStrategy, Component, signal } from '@angular/core';
import { MatDialogModule } from '@angular/material/dialog';
import { MatProgressBarModule } from '@angular/material/progress-bar';

import { BaseDialog } from '../../services/dialogs/base-dialog';
import { DownloadEvent, UpdateOffer } from '../../services/platform';
import { FilesizePipe } from '../shared/filesize.pipe';
import { errorText } from '../shared/error-text';

export interface UpdateDialogResult {
  isSuccess: boolean;
  /** Empty on success; the updater's error otherwise. */
  message: string;
}

/**
 * Downloads and installs a launcher update as soon as it opens, showing the
 * download's progress, and closes with the outcome. It has no buttons: the
 * update cannot be stopped once it has started.
 */
@Component({
  selector: 'app-update-dialog',
  imports: [MatDialogModule, MatProgressBarModule, FilesizePipe],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './update-dialog.html',
  styleUrl: './update-dialog.scss',
})
export class UpdateDialogComponent extends BaseDialog<UpdateOffer, UpdateDialogResult> {
  /** Bytes received so far. */
  readonly downloaded = signal(0);
  /** Bytes expected; 1 when the server announced no size. */
  readonly downloadSize = signal(0);
  /** Percent of the expected bytes received; not limited to 100. */
  readonly progress = signal(0);

  constructor() {
    super();
    this.data
      .downloadAndInstall((event) => this.updateProgress(event))
      .then(
        () => this.dialogRef.close({ isSuccess: true, message: '' }),
        (error: unknown) => this.dialogRef.close({ isSuccess: false, message: errorText(error) }),
      );
  }

  updateProgress(event: DownloadEvent): void {
    // The events cross the page bridge as JSON: a field that is missing or not
    // a byte count is read as no value rather than breaking the dialog.
    const data: unknown = (event as { data?: unknown } | null)?.data;
    const field = (name: string): number | undefined => {
      const value = data !== null && typeof data === 'object' ? (data as Record<string, unknown>)[name] : undefined;
      return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : undefined;
    };
    switch (event?.event) {
      case 'Started':
        this.downloadSize.set(field('contentLength') ?? 1);
        break;
      case 'Progress': {
        const chunk = field('chunkLength');
        if (chunk === undefined) break;
        this.downloaded.update((bytes) => bytes + chunk);
        this.progress.set((this.downloaded() / this.downloadSize()) * 100);
        break;
      }
      default:
        break;
    }
  }
}
