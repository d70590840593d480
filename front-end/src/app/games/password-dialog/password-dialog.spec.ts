import { OverlayContainer } from '@angular/cdk/overlay';
import { TestBed } from '@angular/core/testing';
import { MATERIAL_ANIMATIONS } from '@angular/material/core';
import { MatDialogRef } from '@angular/material/dialog';
import { firstValueFrom } from 'rxjs';

import { DialogService } from '../../services/dialogs/dialog.service';
import { PasswordDialogComponent } from './password-dialog';

let overlay: HTMLElement;

beforeEach(() => {
  TestBed.configureTestingModule({
    providers: [{ provide: MATERIAL_ANIMATIONS, useValue: { animationsDisabled: true } }],
  });
  overlay = TestBed.inject(OverlayContainer).getContainerElement();
});

afterEach(() => {
  TestBed.inject(OverlayContainer).ngOnDestroy();
});

interface Opened {
  ref: MatDialogRef<PasswordDialogComponent, string>;
  pane: HTMLElement;
  result: Promise<string | undefined>;
}

async function openDialog(message?: string): Promise<Opened> {
  const ref = TestBed.inject(DialogService).open<PasswordDialogComponent, string | undefined, string>(PasswordDialogComponent, {
    data: message,
  });
  const result = firstValueFrom(ref.afterClosed());
  await firstValueFrom(ref.afterOpened());
  TestBed.tick();
  const pane = overlay.querySelector<HTMLElement>('.mat-mdc-dialog-container')!;
  return { ref, pane, result };
}

const input = (pane: HTMLElement) => pane.querySelector<HTMLInputElement>('input')!;
const submit = (pane: HTMLElement) => pane.querySelector<HTMLButtonElement>('mat-dialog-actions button')!;

function type(pane: HTMLElement, text: string): void {
  input(pane).value = text;
  input(pane).dispatchEvent(new Event('input'));
  TestBed.tick();
}

function releaseEnter(target: HTMLElement): void {
  target.dispatchEvent(new KeyboardEvent('keyup', { key: 'Enter', bubbles: true }));
  TestBed.tick();
}

const isOpen = (ref: MatDialogRef<unknown>) => ref.getState() === 0;

it('shows the title, the message and a masked password field with Submit disabled while empty', async () => {
  const { pane } = await openDialog('This server requires a password.');
  expect(pane.querySelector('[mat-dialog-title]')?.textContent?.trim()).toBe('Enter Password');
  expect(pane.querySelector('mat-dialog-content p')?.textContent?.trim()).toBe('This server requires a password.');
  expect(pane.querySelector('mat-label')?.textContent?.trim()).toBe('Password');
  expect(input(pane).type).toBe('password');
  expect(submit(pane).textContent?.trim()).toBe('Submit');
  expect(submit(pane).disabled).toBe(true);

  type(pane, 'x');
  expect(submit(pane).disabled).toBe(false);
  type(pane, '');
  expect(submit(pane).disabled).toBe(true);
});

it('shows no message without one', async () => {
  const { pane } = await openDialog();
  expect(pane.querySelector('mat-dialog-content p')).toBeNull();
});

it('closes with the entered text on Submit', async () => {
  const { pane, result } = await openDialog();
  type(pane, ' a b"&% ');
  submit(pane).click();
  expect(await result).toBe(' a b"&% ');
});

it('closes with the text when Enter is released anywhere, and ignores Enter while empty', async () => {
  const { pane, ref, result } = await openDialog('m');
  releaseEnter(input(pane));
  expect(isOpen(ref)).toBe(true);

  type(pane, 'secret');
  releaseEnter(pane.querySelector<HTMLElement>('mat-dialog-content p')!);
  expect(await result).toBe('secret');
});

it('closes with one value when Enter on the focused Submit both clicks it and is released', async () => {
  const { pane, ref } = await openDialog();
  const close = vi.spyOn(ref, 'close');
  type(pane, 'secret');
  submit(pane).click();
  releaseEnter(submit(pane));
  expect(close).toHaveBeenCalledTimes(1);
});

it.each([
  ['Escape', (pane: HTMLElement) => pane.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', keyCode: 27, bubbles: true }))],
  ['a click beside it', () => overlay.querySelector<HTMLElement>('.cdk-overlay-backdrop')!.click()],
])('closes without a value on %s, even with text typed', async (_, dismiss) => {
  const { pane, result } = await openDialog();
  type(pane, 'typed');
  dismiss(pane);
  TestBed.tick();
  expect(await result).toBeUndefined();
});
