import { OverlayContainer } from '@angular/cdk/overlay';
import { TestBed } from '@angular/core/testing';
import { MATERIAL_ANIMATIONS } from '@angular/material/core';

import { DownloadEvent, PLATFORM, UpdateOffer } from './platform';
import { FakePlatform } from './platform.fake';
import { StoreService } from './store.service';
import { UpdateService } from './update.service';

describe('UpdateService', () => {
  let platform: FakePlatform;
  let service: UpdateService;
  let store: StoreService;
  let overlay: HTMLElement;

  beforeEach(() => {
    platform = new FakePlatform();
    TestBed.configureTestingModule({
      providers: [
        { provide: PLATFORM, useValue: platform },
        { provide: MATERIAL_ANIMATIONS, useValue: { animationsDisabled: true } },
      ],
    });
    service = TestBed.inject(UpdateService);
    store = TestBed.inject(StoreService);
    overlay = TestBed.inject(OverlayContainer).getContainerElement();
  });

  afterEach(() => {
    TestBed.inject(OverlayContainer).ngOnDestroy();
  });

  function panes(): HTMLElement[] {
    return Array.from(overlay.querySelectorAll<HTMLElement>('.mat-mdc-dialog-container'));
  }

  function titleOf(pane: HTMLElement): string | undefined {
    return pane.querySelector('[mat-dialog-title]')?.textContent?.trim();
  }

  /** The open dialog with this title, once it is shown. */
  async function dialogTitled(title: string): Promise<HTMLElement> {
    let found: HTMLElement | undefined;
    // Real waits: vi.waitFor gives up after 1 s by default, too soon on a loaded machine.
    await vi.waitFor(
      () => {
        TestBed.tick();
        found = panes().find((pane) => titleOf(pane) === title);
        if (!found) throw new Error(`no dialog "${title}"`);
      },
      { timeout: 30_000 },
    );
    return found!;
  }

  async function closedDialog(title: string): Promise<void> {
    await vi.waitFor(
      () => {
        TestBed.tick();
        if (panes().some((pane) => titleOf(pane) === title)) throw new Error(`"${title}" still open`);
      },
      { timeout: 30_000 },
    );
  }

  function okButton(pane: HTMLElement): HTMLButtonElement {
    return pane.querySelector('mat-dialog-actions button') as HTMLButtonElement;
  }

  function pressEscape(pane: HTMLElement): void {
    pane.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', keyCode: 27, bubbles: true }));
  }

  /** Offers 1.2.0 with a download that the test settles. */
  function offerWithPendingDownload() {
    const settle: { resolve?: () => void; reject?: (error: unknown) => void } = {};
    const offer: UpdateOffer = {
      available: true,
      currentVersion: '0.1.12',
      version: '1.2.0',
      downloadAndInstall: vi.fn(
        (_onEvent?: (event: DownloadEvent) => void) => new Promise<void>((resolve, reject) => Object.assign(settle, { resolve, reject })),
      ),
    };
    vi.spyOn(platform.updater, 'check').mockResolvedValue(offer);
    return { offer, settle };
  }

  it('answers false without any dialog when no update is offered', async () => {
    const check = vi.spyOn(platform.updater, 'check');
    const answer = service.checkForUpdates();
    expect(store.bootingStatus()).toBe('Checking for updates');
    expect(await answer).toBe(false);
    expect(check).toHaveBeenCalledWith({ timeout: 8000 });
    expect(panes()).toHaveLength(0);
  });

  it("fails with the updater's error when the check fails", async () => {
    vi.spyOn(platform.updater, 'check').mockRejectedValue('Could not fetch a valid release JSON from the remote');
    await expect(service.checkForUpdates()).rejects.toBe('Could not fetch a valid release JSON from the remote');
    expect(panes()).toHaveLength(0);
  });

  it('announces the update, installs it in the update dialog and answers true', async () => {
    platform.offeredVersion = '1.2.0';
    const answer = service.checkForUpdates();

    const notice = await dialogTitled('Update Available');
    expect(notice.querySelector('mat-dialog-content p')?.textContent).toBe('A new version of the launcher (v1.2.0) will be installed.');
    expect(okButton(notice).classList).toContain('mat-primary');
    expect(platform.installedUpdates).toEqual([]); // nothing before the notice is closed

    okButton(notice).click();
    expect(await answer).toBe(true);
    expect(platform.installedUpdates).toEqual(['1.2.0']);
    expect(panes().map(titleOf)).not.toContain('Update Failed');
  });

  it('tells the user of a failed update and answers false without waiting for the message', async () => {
    platform.offeredVersion = '1.2.0';
    platform.updateFailure = 'Download request failed with status: 404 Not Found';
    const answer = service.checkForUpdates();
    okButton(await dialogTitled('Update Available')).click();

    expect(await answer).toBe(false);
    const failed = await dialogTitled('Update Failed');
    expect(failed.querySelector('mat-dialog-content p')?.textContent).toBe(
      'Failed to update to v1.2.0 - Download request failed with status: 404 Not Found',
    );
    for (const colour of ['mat-primary', 'mat-accent', 'mat-warn']) {
      expect(okButton(failed).classList).not.toContain(colour);
    }
  });

  it('goes ahead with the update when the notice is closed with Escape', async () => {
    const { offer, settle } = offerWithPendingDownload();
    const answer = service.checkForUpdates();
    pressEscape(await dialogTitled('Update Available'));
    await closedDialog('Update Available');

    await dialogTitled('Updating App');
    expect(offer.downloadAndInstall).toHaveBeenCalledTimes(1);
    settle.resolve?.();
    expect(await answer).toBe(true);
  });

  it('keeps the update dialog open on Escape and on a click beside it until the download settles', async () => {
    const { settle } = offerWithPendingDownload();
    const answer = service.checkForUpdates();
    okButton(await dialogTitled('Update Available')).click();

    const updating = await dialogTitled('Updating App');
    pressEscape(updating);
    overlay.querySelector<HTMLElement>('.cdk-overlay-backdrop')?.click();
    TestBed.tick();
    expect(panes().map(titleOf)).toContain('Updating App');

    settle.reject?.('Signature verification failed: signature key id mismatch');
    expect(await answer).toBe(false);
    await closedDialog('Updating App');
    const failed = await dialogTitled('Update Failed');
    expect(failed.querySelector('mat-dialog-content p')?.textContent).toBe(
      'Failed to update to v1.2.0 - Signature verification failed: signature key id mismatch',
    );
  });

  it('opens the failure message on its own and returns at once', () => {
    expect(service.showErrorMessage('0.1.13', 'disk full')).toBeUndefined();
    return dialogTitled('Update Failed').then((pane) =>
      expect(pane.querySelector('mat-dialog-content p')?.textContent).toBe('Failed to update to v0.1.13 - disk full'),
    );
  });
});
