import { ChangeDetectionStrategy, Component, computed, inject } from '@angular/core';
import { MatDialogModule } from '@angular/material/dialog';
import { MatProgressBarModule } from '@angular/material/progress-bar';

import { BaseDialog } from '../../../services/dialogs/base-dialog';
import { StoreService } from '../../../services/store.service';
import { gameHeaderColour } from '../install-progress';

/** The version an import is checking and how far it has got; the import closes it. */
@Component({
  selector: 'app-import-dialog',
  imports: [MatDialogModule, MatProgressBarModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <h2 mat-dialog-title>Importing Game</h2>
    <mat-dialog-content>
      <div class="import-content column">
        @if (importStatus(); as status) {
          <div class="game-header row center-v gap-16" [style.background-color]="headerColour()">
            @if (status.game.icon) {
              <img class="game-icon" [src]="status.game.icon" alt="" />
            }
            <span class="game-name">{{ status.game.name }}</span>
          </div>
          <span class="verifying mt-16 mb-8">Verifying version {{ status.version }}...</span>
          <mat-progress-bar mode="determinate" [value]="status.progress" />
        }
      </div>
    </mat-dialog-content>
  `,
  styles: `
    .import-content {
      min-width: 520px;
    }
    .game-header {
      padding: 12px 16px;
    }
    .game-icon {
      width: 55px;
    }
    .game-name {
      font-size: 18px;
    }
  `,
})
export class ImportDialogComponent extends BaseDialog<null, void> {
  readonly importStatus = inject(StoreService).importStatus;
  readonly headerColour = computed(() => {
    const status = this.importStatus();
    return status ? gameHeaderColour(status.game) : '';
  });
}
