import { ChangeDetectionStrategy, Component } from '@angular/core';
import { FormControl, ReactiveFormsModule, Validators } from '@angular/forms';
import { MatButtonModule } from '@angular/material/button';
import { MatDialogModule, MatDialogState } from '@angular/material/dialog';
import { MatFormFieldModule } from '@angular/material/form-field';
import { MatInputModule } from '@angular/material/input';

import { BaseDialog } from '../../services/dialogs/base-dialog';

/**
 * Asks for a server's password. The data is an optional message shown above
 * the field. Closes with the entered text; Escape or a click beside it closes
 * it without a value.
 */
@Component({
  selector: 'app-password-dialog',
  imports: [MatDialogModule, MatFormFieldModule, MatInputModule, MatButtonModule, ReactiveFormsModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './password-dialog.html',
  host: { '(keyup.enter)': 'onEnterPressed()' },
})
export class PasswordDialogComponent extends BaseDialog<string | undefined, string> {
  readonly password = new FormControl('', { nonNullable: true, validators: Validators.required });

  onEnterPressed(): void {
    if (this.password.valid) {
      this.submit();
    }
  }

  submit(): void {
    // Releasing Enter on the focused "Submit" clicks it first: close once only.
    if (this.password.invalid || this.dialogRef.getState() !== MatDialogState.OPEN) {
      return;
    }
    this.dialogRef.close(this.password.value);
  }
}
