import { OverlayContainer } from '@angular/cdk/overlay';
import { Component } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { MATERIAL_ANIMATIONS } from '@angular/material/core';
import { MatDialogRef } from '@angular/material/dialog';
import { firstValueFrom } from 'rxjs';
import { ConfirmDialog } from './confirm-dialog';
import { DialogService } from './dialog.service';
import { MessageDialog } from './message-dialog';

@Component({ template: '<button id="behind">behind</button>' })
class Page {}

describe('DialogService', () => {
  let service: DialogService;
  let overlay: HTMLElement;

  beforeEach(() => {
    TestBed.configureTestingModule({
      providers: [{ provide: MATERIAL_ANIMATIONS, useValue: { animationsDisabled: true } }],
    });
    service = TestBed.inject(DialogService);
    overlay = TestBed.inject(OverlayContainer).getContainerElement();
  });

  afterEach(() => {
    TestBed.inject(OverlayContainer).ngOnDestroy();
  });

  async function shown<T>(ref: MatDialogRef<T>): Promise<HTMLElement> {
    await firstValueFrom(ref.afterOpened());
    TestBed.tick();
    const panes = overlay.querySelectorAll<HTMLElement>('.mat-mdc-dialog-container');
    const pane = panes[panes.length - 1];
    if (!pane) throw new Error('no dialog shown');
    return pane;
  }

  function buttons(pane: HTMLElement): HTMLButtonElement[] {
    return Array.from(pane.querySelectorAll<HTMLButtonElement>('mat-dialog-actions button'));
  }

  function pressEscape(pane: HTMLElement): void {
    pane.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', keyCode: 27, bubbles: true }));
  }

  it('shows a message with its title and text and closes with "" on OK', async () => {
    const ref = service.open(MessageDialog, {
      data: { title: 'Update Failed', message: 'first line\nsecond line', buttonColor: 'primary' },
    });
    const pane = await shown(ref);

    expect(pane.querySelector('[mat-dialog-title]')?.textContent?.trim()).toBe('Update Failed');
    const text = pane.querySelector('mat-dialog-content p');
    expect(text?.textContent).toBe('first line\nsecond line');
    expect(text?.classList).toContain('pre-line');
    expect(text?.classList).toContain('word-break-word');

    const [ok, ...others] = buttons(pane);
    expect(others).toHaveLength(0);
    expect(ok.textContent?.trim()).toBe('OK');
    expect(ok.classList).toContain('mat-primary');

    const result = firstValueFrom(ref.afterClosed());
    ok.click();
    expect(await result).toBe('');
  });

  it('gives the message button no theme colour when none is asked for', async () => {
    const pane = await shown(service.open(MessageDialog, { data: { title: 't', message: 'm' } }));
    const [ok] = buttons(pane);
    for (const colour of ['mat-primary', 'mat-accent', 'mat-warn']) {
      expect(ok.classList).not.toContain(colour);
    }
  });

  it.each([
    ['OK', true],
    ['Cancel', false],
  ])('returns the choice of the confirm dialog: %s gives %s', async (label, expected) => {
    const ref = service.open(ConfirmDialog, {
      data: { title: 'Uninstall', message: 'Remove /games/a very/long path?' },
    });
    const pane = await shown(ref);

    expect(pane.querySelector('[mat-dialog-title]')?.textContent?.trim()).toBe('Uninstall');
    const text = pane.querySelector('mat-dialog-content p');
    expect(text?.textContent).toBe('Remove /games/a very/long path?');
    expect(text?.classList).toContain('pre-line');
    expect(text?.classList).not.toContain('word-break-word');

    const labels = buttons(pane).map((b) => b.textContent?.trim());
    expect(labels).toEqual(['Cancel', 'OK']);
    expect(buttons(pane)[1].classList).toContain('mat-warn');

    const result = firstValueFrom(ref.afterClosed());
    buttons(pane)
      .find((b) => b.textContent?.trim() === label)!
      .click();
    expect(await result).toBe(expected);
  });

  it('gives no result when a confirm dialog is dismissed with Escape', async () => {
    const ref = service.open(ConfirmDialog, { data: { title: 't', message: 'm' } });
    const pane = await shown(ref);
    const result = firstValueFrom(ref.afterClosed());
    pressEscape(pane);
    expect(await result).toBeUndefined();
  });

  it('keeps a dialog opened with disableClose open on Escape and backdrop clicks', async () => {
    const ref = service.open(MessageDialog, { data: { title: 't', message: 'm' }, disableClose: true });
    const pane = await shown(ref);
    pressEscape(pane);
    overlay.querySelector<HTMLElement>('.cdk-overlay-backdrop')?.click();
    TestBed.tick();
    expect(ref.getState()).toBe(0); // open
    ref.close();
  });

  it('takes the focus away from the focused element before opening', async () => {
    const page = TestBed.createComponent(Page);
    const behind = page.nativeElement.querySelector('#behind') as HTMLButtonElement;
    document.body.appendChild(page.nativeElement);
    behind.focus();
    expect(document.activeElement).toBe(behind);

    const blur = vi.spyOn(behind, 'blur');
    const ref = service.open(MessageDialog, { data: { title: 't', message: 'm' } });
    expect(blur).toHaveBeenCalled();
    await shown(ref);
    ref.close();
  });

  it('stacks dialogs, the newest on top', async () => {
    await shown(service.open(MessageDialog, { data: { title: 'Update Failed', message: 'a' } }));
    await shown(service.open(MessageDialog, { data: { title: 'Offline Mode', message: 'b' } }));
    const titles = Array.from(overlay.querySelectorAll('[mat-dialog-title]')).map((t) => t.textContent?.trim());
    expect(titles).toEqual(['Update Failed', 'Offline Mode']);
  });
});
