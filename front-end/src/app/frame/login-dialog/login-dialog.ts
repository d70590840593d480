import { ChangeDetectionStrategy, Component, inject, signal } from '@angular/core';
import { AbstractControl, FormControl, FormGroup, ReactiveFormsModule, ValidatorFn, Validators } from '@angular/forms';
import { ErrorStateMatcher } from '@angular/material/core';
import { MatButtonModule } from '@angular/material/button';
import { MatDialogModule } from '@angular/material/dialog';
import { MatFormFieldModule } from '@angular/material/form-field';
import { MatInputModule } from '@angular/material/input';
import { finalize } from 'rxjs';

import { AuthService } from '../../services/auth.service';
import { BaseDialog } from '../../services/dialogs/base-dialog';
import { LoadingOverlay } from '../../services/dialogs/loading-overlay';

/** Not empty and no whitespace anywhere. */
const credentialValidators: ValidatorFn[] = [Validators.required, Validators.pattern(/^\S+$/)];

/** Shows the whitespace error while typing, not only after leaving the field. */
const whitespaceErrorMatcher: ErrorStateMatcher = {
  isErrorState: (control: AbstractControl | null) => !!control && control.dirty && control.hasError('pattern'),
};

/** Asks for user name and password and signs in; closes with true once signed in. */
@Component({
  selector: 'app-login-dialog',
  imports: [MatDialogModule, MatFormFieldModule, MatInputModule, MatButtonModule, ReactiveFormsModule, LoadingOverlay],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './login-dialog.html',
  styleUrl: './login-dialog.scss',
  host: { '(keyup.enter)': 'onEnterReleased()' },
})
export class LoginDialogComponent extends BaseDialog<unknown, boolean> {
  private readonly authService = inject(AuthService);

  readonly loginForm = new FormGroup({
    username: new FormControl('', { nonNullable: true, validators: credentialValidators }),
    password: new FormControl('', { nonNullable: true, validators: credentialValidators }),
  });

  readonly errorMatcher = whitespaceErrorMatcher;

  /** True while a sign-in runs; the overlay covers the dialog meanwhile. */
  readonly isLoading = signal(false);

  onEnterReleased(): void {
    if (this.loginForm.valid) {
      this.onOkClicked();
    }
  }

  onOkClicked(): void {
    // Enter on the focused "OK" button clicks it and then releases Enter here: one sign-in only.
    if (this.isLoading() || this.loginForm.invalid) {
      return;
    }
    // From the first try on, only "Cancel" or a successful sign-in closes the dialog.
    this.dialogRef.disableClose = true;
    this.isLoading.set(true);
    const { username, password } = this.loginForm.getRawValue();
    this.authService
      .logIn(username, password)
      .pipe(finalize(() => this.isLoading.set(false)))
      .subscribe((signedIn) => {
        if (signedIn) {
          this.dialogRef.close(true);
        }
      });
  }

  onCancelClicked(): void {
    this.dialogRef.close();
  }
}
