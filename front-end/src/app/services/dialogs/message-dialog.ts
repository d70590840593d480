import { ChangeDetectionStrategy, Component } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MatDialogModule } from '@angular/material/dialog';
import { BaseDialog } from './base-dialog';

export interface MessageDialogData {
  title: string;
  message: string;
  /** Theme colour of the button; absent gives the default raised-button colour. */
  buttonColor?: 'primary' | 'accent' | 'warn';
}

/** A title, a text and "OK". Closes with "" on "OK" and with no result when dismissed. */
@Component({
  selector: 'app-message-dialog',
  imports: [MatDialogModule, MatButtonModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <h2 mat-dialog-title>{{ data.title }}</h2>
    <mat-dialog-content>
      <p class="pre-line word-break-word">{{ data.message }}</p>
    </mat-dialog-content>
    <mat-dialog-actions align="center">
      <button mat-raised-button [color]="data.buttonColor" (click)="dialogRef.close('')">OK</button>
    </mat-dialog-actions>
  `,
})
export class MessageDialog extends BaseDialog<MessageDialogData, string> {}
