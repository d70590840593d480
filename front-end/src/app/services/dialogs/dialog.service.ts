import { ComponentType } from '@angular/cdk/portal';
import { DOCUMENT, Injectable, inject } from '@angular/core';
import { MatDialog, MatDialogConfig, MatDialogRef } from '@angular/material/dialog';

/** The one way the front-end opens a dialog. */
@Injectable({ providedIn: 'root' })
export class DialogService {
  private readonly matDialog = inject(MatDialog);
  private readonly document = inject(DOCUMENT);

  open<T, D = unknown, R = unknown>(component: ComponentType<T>, config?: MatDialogConfig<D>): MatDialogRef<T, R> {
    // A focused control behind the dialog would otherwise keep the keyboard
    // (and get its focus back with a stale state when the dialog closes).
    const focused = this.document.activeElement;
    if (focused instanceof HTMLElement) {
      focused.blur();
    }
    return this.matDialog.open<T, D, R>(component, config);
  }
}
