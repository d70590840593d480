import { ChangeDetectionStrategy, Component, computed, DestroyRef, effect, inject, signal } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MatDialogModule } from '@angular/material/dialog';
import { MatProgressBarModule, ProgressBarMode } from '@angular/material/progress-bar';
import { MatProgressSpinnerModule } from '@angular/material/progress-spinner';

import { FilesizePipe } from '../../../frame/shared/filesize.pipe';
import { BaseDialog } from '../../../services/dialogs/base-dialog';
import { InstallPackage } from '../../../services/install-status';
import { StoreService } from '../../../services/store.service';
import { DownloadSpeedMeter, SPEED_SAMPLE_INTERVAL_MS } from '../download-speed';
import { downloadedBytes, gameHeaderColour, percentOf, totalBytes } from '../install-progress';

/** Shown while a dependency installer may be waiting for the user's consent. */
export const WAITING_FOR_CONSENT = 'Check your install requests (UAC)';

/**
 * Progress of the running install, package by package. Closing it does not
 * stop the install; it closes itself when the install ends.
 */
@Component({
  selector: 'app-install-dialog',
  imports: [MatDialogModule, MatButtonModule, MatProgressBarModule, MatProgressSpinnerModule, FilesizePipe],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './install-dialog.html',
  styleUrl: './install-dialog.scss',
})
export class InstallDialogComponent extends BaseDialog<null, void> {
  private readonly store = inject(StoreService);

  readonly waitingForConsent = WAITING_FOR_CONSENT;
  readonly installStatus = this.store.installStatus;

  readonly headerColour = computed(() => {
    const status = this.installStatus();
    return status ? gameHeaderColour(status.game) : '';
  });

  readonly downloadedSize = computed(() => downloadedBytes(this.installStatus()?.packages ?? []));

  /** Fixed once known, so the total does not move while the install goes on. */
  packagesSizeFinal = 0;
  readonly packagesSize = computed(() => {
    if (this.packagesSizeFinal > 0) return this.packagesSizeFinal;
    const total = totalBytes(this.installStatus()?.packages ?? []);
    this.packagesSizeFinal = total;
    return total;
  });

  readonly isDownloading = computed(() => this.downloadedSize() > 0 && this.downloadedSize() < this.packagesSize());
  readonly downloadPercentage = computed(() => percentOf(this.downloadedSize(), this.packagesSize()));

  /** Bytes per second, averaged over the last 3 seconds at most. */
  readonly downloadPerSec = signal(0);
  updateDownloadSpeedInterval: ReturnType<typeof setInterval> | undefined;
  private speedMeter = new DownloadSpeedMeter(0);

  constructor() {
    super();
    effect(() => {
      if (this.installStatus() === null) this.dialogRef.close();
    });
    this.calculateDownloadSpeed();
    inject(DestroyRef).onDestroy(() => clearInterval(this.updateDownloadSpeedInterval));
  }

  /** Starts sampling from the total at this moment: each dialog measures from its own opening. */
  calculateDownloadSpeed(): void {
    this.speedMeter = new DownloadSpeedMeter(this.downloadedSize());
    clearInterval(this.updateDownloadSpeedInterval);
    this.updateDownloadSpeedInterval = setInterval(() => this.sampleDownloadSpeed(), SPEED_SAMPLE_INTERVAL_MS);
  }

  sampleDownloadSpeed(): void {
    this.speedMeter.sample(this.downloadedSize());
    this.downloadPerSec.set(this.speedMeter.bytesPerSecond);
  }

  packageMode(entry: InstallPackage): ProgressBarMode {
    return entry.status === 'Installing' || entry.status === 'Verifying' ? 'indeterminate' : 'determinate';
  }

  packagePercentage(entry: InstallPackage): number {
    return percentOf(entry.downloaded, entry.size);
  }

  hide(): void {
    this.dialogRef.close();
  }
}
