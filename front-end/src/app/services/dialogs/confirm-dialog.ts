import { ChangeDetectionStrategy, Component } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MatDialogModule } from '@angular/material/dialog';
import { BaseDialog } from './base-dialog';

export interface ConfirmDialogData {
  title: string;
  message: string;
}

/** "Cancel" closes with false, "OK" with true; dismissing gives no result. */
@Component({
  selector: 'app-confirm-dialog',
  imports: [MatDialogModule, MatButtonModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <h2 mat-dialog-title>{{ data.title }}</h2>
    <mat-dialog-content>
      <p class="pre-line">{{ data.message }}</p>
    </mat-dialog-content>
    <mat-dialog-actions align="center">
      <button mat-raised-button (click)="onChoiceClicked(false)">Cancel</button>
      <button mat-raised-button color="warn" (click)="onChoiceClicked(true)">OK</button>
    </mat-dialog-actions>
  `,
})
export class ConfirmDialog extends BaseDialog<ConfirmDialogData, boolean> {
  onChoiceClicked(choice: boolean): void {
    this.dialogRef.close(choice);
  }
}
