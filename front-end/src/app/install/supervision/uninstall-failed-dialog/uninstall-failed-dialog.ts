import { ChangeDetectionStrategy, Component } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MatDialogModule } from '@angular/material/dialog';

import { BaseDialog } from '../../../services/dialogs/base-dialog';

export interface UninstallFailedDialogData {
  title: string;
  message: string;
}

/**
 * Why an uninstall failed, with the offer to only forget the broken install.
 * Closes with true for "Remove broken install"; any other way of closing it
 * means no.
 */
@Component({
  selector: 'app-uninstall-failed-dialog',
  imports: [MatDialogModule, MatButtonModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <h2 mat-dialog-title>{{ data.title }}</h2>
    <mat-dialog-content>
      <p class="pre-line word-break-word">{{ data.message }}</p>
    </mat-dialog-content>
    <mat-dialog-actions align="center">
      <button mat-raised-button type="button" (click)="dialogRef.close('')">Cancel</button>
      <button mat-raised-button color="warn" type="button" (click)="dialogRef.close(true)">Remove broken install</button>
    </mat-dialog-actions>
  `,
})
export class UninstallFailedDialogComponent extends BaseDialog<UninstallFailedDialogData, true | ''> {}
