import { Directive, inject } from '@angular/core';
import { MAT_DIALOG_DATA, MatDialogRef } from '@angular/material/dialog';

/**
 * Base of every dialog component: the data it was opened with and the handle
 * through which it closes itself with a result.
 */
@Directive()
export abstract class BaseDialog<D = unknown, R = unknown> {
  readonly data: D = inject(MAT_DIALOG_DATA);
  readonly dialogRef: MatDialogRef<BaseDialog<D, R>, R> = inject(MatDialogRef);
}
