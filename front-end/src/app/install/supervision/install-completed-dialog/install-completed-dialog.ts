import { ChangeDetectionStrategy, Component } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MatDialogModule } from '@angular/material/dialog';

import { ApplicationRecord, ChannelRecord } from '../../../services/catalogue-records';
import { BaseDialog } from '../../../services/dialogs/base-dialog';
import { gameHeaderColour } from '../install-progress';

export interface InstallCompletedDialogData {
  game: ApplicationRecord;
  channel: ChannelRecord;
}

/** Tells that an install or update has finished. */
@Component({
  selector: 'app-install-completed-dialog',
  imports: [MatDialogModule, MatButtonModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <h2 mat-dialog-title>Install complete</h2>
    <mat-dialog-content>
      <div class="completed-content column center-h gap-8 p-24" [style.background-color]="headerColour">
        @if (data.game.icon) {
          <img class="game-icon" [src]="data.game.icon" alt="" />
        }
        <span class="game-name">{{ data.game.name }}</span>
        <span class="game-version">v{{ data.channel['current-version'] }}</span>
      </div>
    </mat-dialog-content>
    <mat-dialog-actions align="center">
      <button mat-raised-button type="button" (click)="dialogRef.close()">OK</button>
    </mat-dialog-actions>
  `,
  styles: `
    .completed-content {
      min-width: 600px;
      box-sizing: border-box;
    }
    .game-icon {
      width: 150px;
    }
    .game-name {
      font-size: 20px;
    }
  `,
})
export class InstallCompletedDialogComponent extends BaseDialog<InstallCompletedDialogData, void> {
  readonly headerColour = gameHeaderColour(this.data.game);
}
