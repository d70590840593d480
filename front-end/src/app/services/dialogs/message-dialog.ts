import { ChangeDetectionStrategy, Component } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MatDialogModule, MatDialogRef } from '@angular/material/dialog';
import { BaseDialog } from './base-dialog';
import type { DialogService } from './dialog.service';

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

/** Tells the user something in a message dialog; the handle is there for a caller that waits for "OK". */
export function openMessage(dialog: Pick<DialogService, 'open'>, title: string, message: string): MatDialogRef<MessageDialog, string> {
  return dialog.open<MessageDialog, MessageDialogData, string>(MessageDialog, { data: { title, message } });
}
