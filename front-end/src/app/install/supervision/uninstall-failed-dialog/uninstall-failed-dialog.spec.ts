import { OverlayContainer } from '@angular/cdk/overlay';
import { TestBed } from '@angular/core/testing';
import { MATERIAL_ANIMATIONS } from '@angular/material/core';
import { firstValueFrom } from 'rxjs';

import { DialogService } from '../../../services/dialogs/dialog.service';
import { UninstallFailedDialogComponent, UninstallFailedDialogData } from './uninstall-failed-dialog';

describe('UninstallFailedDialogComponent', () => {
  let overlay: HTMLElement;

  beforeEach(() => {
    TestBed.configureTestingModule({
      providers: [{ provide: MATERIAL_ANIMATIONS, useValue: { animationsDisabled: true } }],
    });
    overlay = TestBed.inject(OverlayContainer).getContainerElement();
  });

  afterEach(() => TestBed.inject(OverlayContainer).ngOnDestroy());

  async function open() {
    const message = "Error: Failed to uninstall Firestorm: failed to remove '/home/user/Games/averyveryverylongfoldername'";
    const ref = TestBed.inject(DialogService).open<UninstallFailedDialogComponent, UninstallFailedDialogData, true | ''>(
      UninstallFailedDialogComponent,
      { data: { title: 'Uninstall failed', message } },
    );
    await firstValueFrom(ref.afterOpened());
    TestBed.tick();
    const pane = overlay.querySelector<HTMLElement>('.mat-mdc-dialog-container')!;
    return { ref, pane, message };
  }

  function button(pane: HTMLElement, label: string): HTMLButtonElement {
    return Array.from(pane.querySelectorAll<HTMLButtonElement>('mat-dialog-actions button')).find(
      (candidate) => candidate.textContent?.trim() === label,
    )!;
  }

  it('shows the title and the message, breaking long words', async () => {
    const { ref, pane, message } = await open();
    expect(pane.querySelector('[mat-dialog-title]')?.textContent?.trim()).toBe('Uninstall failed');
    const text = pane.querySelector('mat-dialog-content p')!;
    expect(text.textContent).toBe(message);
    expect(text.classList).toContain('word-break-word');
    const labels = Array.from(pane.querySelectorAll('mat-dialog-actions button')).map((b) => b.textContent?.trim());
    expect(labels).toEqual(['Cancel', 'Remove broken install']);
    expect(button(pane, 'Remove broken install').classList).toContain('mat-warn');
    ref.close();
  });

  it.each([
    ['Remove broken install', true],
    ['Cancel', ''],
  ])('closes with %j for "%s"', async (label, result) => {
    const { ref, pane } = await open();
    const closed = firstValueFrom(ref.afterClosed());
    button(pane, label).click();
    expect(await closed).toBe(result);
  });

  it('gives no true when dismissed with Escape', async () => {
    const { ref, pane } = await open();
    const closed = firstValueFrom(ref.afterClosed());
    pane.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', keyCode: 27, bubbles: true }));
    expect(await closed).toBeUndefined();
  });
});
