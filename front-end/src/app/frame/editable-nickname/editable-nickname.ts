import { ChangeDetectionStrategy, Component, ElementRef, inject, signal, viewChild } from '@angular/core';
import { AbstractControl, FormControl, ReactiveFormsModule } from '@angular/forms';
import { MatButtonModule } from '@angular/material/button';
import { ErrorStateMatcher } from '@angular/material/core';
import { MatFormFieldModule } from '@angular/material/form-field';
import { MatIconModule } from '@angular/material/icon';
import { MatInputModule } from '@angular/material/input';
import { MatTooltipModule } from '@angular/material/tooltip';

import { StoreService } from '../../services/store.service';
import { NICKNAME_MAX_LENGTH, NICKNAME_MIN_LENGTH, nicknameValidator } from './nickname-validator';

/** Shows a bad nickname while it is typed. */
const typingErrorMatcher: ErrorStateMatcher = {
  isErrorState: (control: AbstractControl | null) => !!control && control.dirty && control.invalid,
};

/** The nickname under which games join servers, editable in place. */
@Component({
  selector: 'app-editable-nickname',
  imports: [ReactiveFormsModule, MatButtonModule, MatFormFieldModule, MatIconModule, MatInputModule, MatTooltipModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './editable-nickname.html',
  styleUrl: './editable-nickname.scss',
})
export class EditableNicknameComponent {
  protected readonly store = inject(StoreService);

  readonly isEditMode = signal(false);
  readonly nickInput = new FormControl('', { nonNullable: true, validators: nicknameValidator });

  protected readonly errorMatcher = typingErrorMatcher;
  protected readonly minLength = NICKNAME_MIN_LENGTH;
  protected readonly maxLength = NICKNAME_MAX_LENGTH;

  private readonly inputElement = viewChild<ElementRef<HTMLInputElement>>('nickField');

  toggleEditMode(): void {
    const editing = !this.isEditMode();
    this.isEditMode.set(editing);
    if (!editing) {
      // Saved as typed; the empty text clears the nickname.
      this.store.setNickname(this.nickInput.value);
    }
    if (this.nickInput.value !== this.store.nickName()) {
      this.nickInput.setValue(this.store.nickName());
    }
    this.nickInput.markAsPristine();
    this.store.setNickInEditMode(editing);
    setTimeout(() => {
      if (this.isEditMode()) {
        this.inputElement()?.nativeElement.focus();
      }
    }, 1);
  }

  /** Enter in the field saves, like the check button, when the text is valid. */
  onEnterPressed(): void {
    if (this.isEditMode() && this.nickInput.valid) {
      this.toggleEditMode();
    }
  }
}
