import { AbstractControl, ValidationErrors } from '@angular/forms';

export const NICKNAME_MIN_LENGTH = 3;
export const NICKNAME_MAX_LENGTH = 30;

/**
 * Printable ASCII only, without whitespace and without the characters the
 * game's command line treats specially. Control characters are refused too:
 * a NUL would cut the game's command line short.
 */
const NICKNAME_CHARACTERS = /^[\x21-\x7e]*$/;
const FORBIDDEN_CHARACTERS = /[:!&\\]/;

/** Why the nickname is not valid, or null when it is. The empty text is valid. */
export function nicknameError(nickname: string): string | null {
  if (!NICKNAME_CHARACTERS.test(nickname)) return 'characters';
  if (FORBIDDEN_CHARACTERS.test(nickname)) return 'characters';
  if (nickname !== '' && (nickname.length < NICKNAME_MIN_LENGTH || nickname.length > NICKNAME_MAX_LENGTH)) return 'length';
  return null;
}

export function nicknameValidator(control: AbstractControl<string | null>): ValidationErrors | null {
  const error = nicknameError(control.value ?? '');
  return error === null ? null : { nickname: error };
}
