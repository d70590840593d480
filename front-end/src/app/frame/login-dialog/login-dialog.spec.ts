import { OverlayContainer } from '@angular/cdk/overlay';
import { TestBed } from '@angular/core/testing';
import { MATERIAL_ANIMATIONS } from '@angular/material/core';
import { MatDialogRef } from '@angular/material/dialog';
import { firstValueFrom, Subject } from 'rxjs';

import { AuthService } from '../../services/auth.service';
import { DialogService } from '../../services/dialogs/dialog.service';
import { LoginDialogComponent } from './login-dialog';

let overlay: HTMLElement;
let auth: { logIn: ReturnType<typeof vi.fn> };
let answers: Subject<boolean>[];

beforeEach(() => {
  answers = [];
  auth = {
    logIn: vi.fn(() => {
      const answer = new Subject<boolean>();
      answers.push(answer);
      return answer;
    }),
  };
  TestBed.configureTestingModule({
    providers: [
      { provide: MATERIAL_ANIMATIONS, useValue: { animationsDisabled: true } },
      { provide: AuthService, useValue: auth },
    ],
  });
  overlay = TestBed.inject(OverlayContainer).getContainerElement();
});

afterEach(() => {
  TestBed.inject(OverlayContainer).ngOnDestroy();
});

/** Opens the dialog the way the header does: through the dialog service, without configuration. */
async function openDialog(): Promise<{ ref: MatDialogRef<LoginDialogComponent>; pane: HTMLElement }> {
  const ref = TestBed.inject(DialogService).open(LoginDialogComponent);
  await firstValueFrom(ref.afterOpened());
  TestBed.tick();
  const pane = overlay.querySelector<HTMLElement>('.mat-mdc-dialog-container')!;
  return { ref, pane };
}

function field(pane: HTMLElement, name: string): HTMLInputElement {
  return pane.querySelector<HTMLInputElement>(`input[formcontrolname="${name}"]`)!;
}

function type(pane: HTMLElement, name: string, text: string): void {
  const input = field(pane, name);
  input.value = text;
  input.dispatchEvent(new Event('input'));
  TestBed.tick();
}

function button(pane: HTMLElement, label: string): HTMLButtonElement {
  return Array.from(pane.querySelectorAll<HTMLButtonElement>('mat-dialog-actions button')).find((b) => b.textContent?.trim() === label)!;
}

function releaseEnter(pane: HTMLElement): void {
  field(pane, 'password').dispatchEvent(new KeyboardEvent('keyup', { key: 'Enter', bubbles: true }));
  TestBed.tick();
}

function pressEscape(pane: HTMLElement): void {
  pane.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', keyCode: 27, bubbles: true }));
  TestBed.tick();
}

function isOpen(ref: MatDialogRef<unknown>): boolean {
  return ref.getState() === 0;
}

it('asks for user name and hidden password, with Cancel out of the Tab order and OK disabled until both are given', async () => {
  const { pane, ref } = await openDialog();

  expect(pane.querySelector('[mat-dialog-title]')?.textContent?.trim()).toBe('Log In');
  const labels = Array.from(pane.querySelectorAll('mat-label')).map((l) => l.textContent?.trim());
  expect(labels).toEqual(['Username', 'Password']);
  expect(field(pane, 'username').type).toBe('text');
  expect(field(pane, 'password').type).toBe('password');
  expect(Array.from(pane.querySelectorAll('mat-dialog-actions button')).map((b) => b.textContent?.trim())).toEqual(['Cancel', 'OK']);
  expect(button(pane, 'Cancel').getAttribute('tabindex')).toBe('-1');
  expect(button(pane, 'OK').classList).toContain('mat-primary');
  expect(button(pane, 'OK').disabled).toBe(true);

  type(pane, 'username', 'Pilot');
  type(pane, 'password', 'secret');
  expect(button(pane, 'OK').disabled).toBe(false);
  ref.close();
});

it.each([
  ['Pi lot', 'secret'],
  ['Pilot', 'sec ret'],
  ['Pilot', 'secret\t'],
  ['', 'secret'],
  ['Pilot', ''],
])('keeps OK disabled and ignores Enter for user name "%s" and password "%s"', async (username, password) => {
  const { pane, ref } = await openDialog();
  type(pane, 'username', username);
  type(pane, 'password', password);

  expect(button(pane, 'OK').disabled).toBe(true);
  releaseEnter(pane);
  expect(auth.logIn).not.toHaveBeenCalled();
  ref.close();
});

it('signs in under the loading overlay and closes when signed in', async () => {
  const { pane, ref } = await openDialog();
  type(pane, 'username', 'Pilot');
  type(pane, 'password', 'a&b=c+d');
  const closed = firstValueFrom(ref.afterClosed());

  button(pane, 'OK').click();
  TestBed.tick();
  expect(auth.logIn).toHaveBeenCalledWith('Pilot', 'a&b=c+d');
  expect(pane.querySelector('app-loading-overlay')).not.toBeNull();

  answers[0].next(true);
  answers[0].complete();
  expect(await closed).toBe(true);
});

it('stays open after a failed try, no longer closes on Escape or a backdrop click, and closes on Cancel', async () => {
  const { pane, ref } = await openDialog();
  type(pane, 'username', 'Pilot');
  type(pane, 'password', 'wrong');

  releaseEnter(pane);
  expect(auth.logIn).toHaveBeenCalledTimes(1);
  answers[0].next(false);
  answers[0].complete();
  TestBed.tick();

  expect(pane.querySelector('app-loading-overlay')).toBeNull();
  pressEscape(pane);
  overlay.querySelector<HTMLElement>('.cdk-overlay-backdrop')?.click();
  TestBed.tick();
  expect(isOpen(ref)).toBe(true);

  // Another try is possible.
  button(pane, 'OK').click();
  expect(auth.logIn).toHaveBeenCalledTimes(2);
  answers[1].next(false);
  answers[1].complete();
  TestBed.tick();

  const closed = firstValueFrom(ref.afterClosed());
  button(pane, 'Cancel').click();
  expect(await closed).toBeUndefined();
});

it('closes on Escape before any try', async () => {
  const { pane, ref } = await openDialog();
  const closed = firstValueFrom(ref.afterClosed());
  pressEscape(pane);
  expect(await closed).toBeUndefined();
});

it('signs in once when Enter on the focused OK button both clicks it and is released', async () => {
  const { pane, ref } = await openDialog();
  type(pane, 'username', 'Pilot');
  type(pane, 'password', 'secret');

  const ok = button(pane, 'OK');
  ok.click();
  ok.dispatchEvent(new KeyboardEvent('keyup', { key: 'Enter', bubbles: true }));
  TestBed.tick();

  expect(auth.logIn).toHaveBeenCalledTimes(1);
  answers[0].next(false);
  answers[0].complete();
  ref.close();
});
