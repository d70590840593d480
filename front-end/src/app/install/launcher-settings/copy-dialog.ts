import { DecimalPipe } from '@angular/common';
import { ChangeDetectionStrategy, Component, inject } from '@angular/core';
import { MatDialogModule } from '@angular/material/dialog';
import { MatProgressBarModule } from '@angular/material/progress-bar';

import { BaseDialog } from '../../services/dialogs/base-dialog';
import { StoreService } from '../../services/store.service';

/** Progress of moving the install base folder to another drive. Closing it does not stop the move. */
@Component({
  selector: 'app-copy-dialog',
  imports: [MatDialogModule, MatProgressBarModule, DecimalPipe],
  changeDetection: ChangeDetectionStrategy.OnPush,
  styles: `
    .copy-status {
      width: 100%;
    }
    .current-file {
      overflow: hidden;
      text-overflow: ellipsis;
      white-space: nowrap;
    }
  `,
  template: `
    <h2 mat-dialog-title>Copying files</h2>
    <mat-dialog-content>
      @if (copyStatus(); as status) {
        <div class="copy-status column gap-8">
          <div class="row font-12 gap-16">
            <span class="current-file flex-1">{{ status.currentFile }}</span>
            <span class="progress">{{ status.progress | number: '1.2-2' }} %</span>
          </div>
          <mat-progress-bar mode="determinate" [value]="status.progress" />
        </div>
      }
    </mat-dialog-content>
  `,
})
export class CopyDialogComponent extends BaseDialog {
  readonly copyStatus = inject(StoreService).copyStatus;
}
