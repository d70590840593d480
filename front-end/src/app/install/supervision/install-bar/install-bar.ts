import { ChangeDetectionStrategy, Component, computed, inject, input } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MatProgressBarModule, ProgressBarMode } from '@angular/material/progress-bar';
import { MatToolbarModule } from '@angular/material/toolbar';

import { DialogService } from '../../../services/dialogs/dialog.service';
import { InstallStatus } from '../../../services/install-status';
import { InstallDialogComponent } from '../install-dialog/install-dialog';
import { downloadOverallPercentage, installOverallPercentage, progressPercentage } from '../install-progress';

/** The running install in one line under the header, with the way back to its details. */
@Component({
  selector: 'app-install-bar',
  imports: [MatToolbarModule, MatButtonModule, MatProgressBarModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './install-bar.html',
  styleUrl: './install-bar.scss',
})
export class InstallBarComponent {
  private readonly dialog = inject(DialogService);

  readonly installStatus = input.required<InstallStatus>();

  readonly downloadOverallPercentage = computed(() => downloadOverallPercentage(this.installStatus()));
  readonly installOverallPercentage = computed(() => installOverallPercentage(this.installStatus()));
  readonly progressPercentage = computed(() => progressPercentage(this.installStatus()));

  readonly phase = computed(() => (this.downloadOverallPercentage() < 100 ? 'Downloading' : 'Installing'));
  readonly percentageText = computed(() => `${this.progressPercentage().toFixed(2)} %`);
  /** Nothing measurable yet, or every byte there and nothing left to count: keep the bar moving. */
  readonly barMode = computed<ProgressBarMode>(() => {
    const percentage = this.progressPercentage();
    return percentage > 0 && percentage < 100 ? 'determinate' : 'indeterminate';
  });

  openInstallDetails(): void {
    this.dialog.open(InstallDialogComponent);
  }
}
