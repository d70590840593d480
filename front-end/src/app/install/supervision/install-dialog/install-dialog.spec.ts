import { OverlayContainer } from '@angular/cdk/overlay';
import { TestBed } from '@angular/core/testing';
import { MATERIAL_ANIMATIONS } from '@angular/material/core';
import { MatDialogRef } from '@angular/material/dialog';
import { firstValueFrom } from 'rxjs';

import { DialogService } from '../../../services/dialogs/dialog.service';
import { InstallPackage } from '../../../services/install-status';
import { PLATFORM } from '../../../services/platform';
import { FakePlatform } from '../../../services/platform.fake';
import { StoreService } from '../../../services/store.service';
import { pkg, viewGame } from '../install-status.fixture';
import { InstallDialogComponent } from './install-dialog';

const MB = 1024 * 1024;

describe('InstallDialogComponent', () => {
  let store: StoreService;
  let dialogs: DialogService;
  let overlay: HTMLElement;

  beforeEach(() => {
    localStorage.clear();
    TestBed.configureTestingModule({
      providers: [
        { provide: MATERIAL_ANIMATIONS, useValue: { animationsDisabled: true } },
        { provide: PLATFORM, useValue: new FakePlatform() },
      ],
    });
    store = TestBed.inject(StoreService);
    dialogs = TestBed.inject(DialogService);
    overlay = TestBed.inject(OverlayContainer).getContainerElement();
  });

  afterEach(() => {
    vi.useRealTimers();
    TestBed.inject(OverlayContainer).ngOnDestroy();
  });

  function startInstall(packages: InstallPackage[] = []): void {
    const game = viewGame();
    store.setInstalledGame(game, game.channels[0]);
    if (packages.length > 0) store.setInstallPackages(packages);
  }

  async function open(): Promise<MatDialogRef<InstallDialogComponent>> {
    const ref = dialogs.open(InstallDialogComponent);
    await firstValueFrom(ref.afterOpened());
    await render();
    return ref;
  }

  async function render(): Promise<void> {
    TestBed.tick();
    await Promise.resolve();
    TestBed.tick();
  }

  function pane(): HTMLElement {
    return overlay.querySelector<HTMLElement>('.mat-mdc-dialog-container')!;
  }

  function text(selector: string, root: ParentNode = pane()): string {
    return root.querySelector(selector)?.textContent?.replace(/\s+/g, ' ').trim() ?? '';
  }

  function rows(): { name: string; status: string; sizes: string; bar: Element }[] {
    return Array.from(pane().querySelectorAll('.package')).map((row) => ({
      name: text('.package-name', row),
      status: text('.package-status', row),
      sizes: text('.package-sizes', row),
      bar: row.querySelector('mat-progress-bar')!,
    }));
  }

  it('shows the game, the step and a spinner while the package list is not known', async () => {
    startInstall();
    store.updateInstallStatus('Building package list');
    await open();

    expect(text('[mat-dialog-title]')).toBe('Installing Game');
    expect(text('.game-name')).toBe('Firestorm');
    expect(text('.game-version')).toBe('v1.3.0.0');
    expect(pane().querySelector<HTMLElement>('.game-header')!.style.backgroundColor).toBe('rgba(51, 102, 153, 0.8)');
    expect(pane().querySelector<HTMLImageElement>('.game-icon')!.src).toBe(viewGame().icon);
    expect(text('.step-text')).toBe('Building package list...');
    expect(pane().querySelector('.package-area mat-progress-spinner')).not.toBeNull();
    expect(pane().querySelector('.download-sizes')).toBeNull();
    expect(text('mat-dialog-actions button')).toBe('Hide');
  });

  it('shows every package with its state, sizes and bar', async () => {
    startInstall([
      pkg(0, 2 * MB, 2 * MB, 'Installed'),
      pkg(1, MB, MB / 2, 'Downloading'),
      pkg(2, MB, MB, 'Verifying'),
      pkg(9, 3 * MB, 3 * MB, 'Check your install requests (UAC)'),
    ]);
    await open();

    const shown = rows();
    expect(shown.map(({ name, status, sizes }) => [name, status, sizes])).toEqual([
      ['package-0.zip', 'Installed', '2.00 MB / 2.00 MB'],
      ['package-1.zip', 'Downloading', '512.00 KB / 1.00 MB'],
      ['package-2.zip', 'Verifying', '1.00 MB / 1.00 MB'],
      ['package-9.zip', 'Check your install requests (UAC)', ''],
    ]);
    expect(shown.map(({ bar }) => bar.getAttribute('mode'))).toEqual(['determinate', 'determinate', 'indeterminate', 'determinate']);
    expect(shown.map(({ bar }) => bar.classList.contains('completed'))).toEqual([true, false, true, true]);
    expect(shown.map(({ bar }) => bar.classList.contains('waiting'))).toEqual([false, false, false, true]);
    expect(shown[1].bar.getAttribute('aria-valuenow')).toBe('50');
    expect(pane().querySelector('.package-area mat-progress-spinner')).toBeNull();
  });

  it('shows the download sizes and speed only while bytes are still missing', async () => {
    startInstall([pkg(0, MB, MB, 'Downloaded'), pkg(1, 2 * MB, 0, 'Pending')]);
    const ref = await open();
    expect(text('.download-sizes')).toBe('1.00 MB / 3.00 MB');
    expect(text('.download-speed')).toBe('0 B/s');
    expect(Number(pane().querySelector('.download-bar')!.getAttribute('aria-valuenow'))).toBeCloseTo(100 / 3);

    store.updateInstallPackageProgress('package-1.zip', '1.3.0.0', MB / 2);
    ref.componentInstance.sampleDownloadSpeed();
    await render();
    expect(text('.download-sizes')).toBe('1.50 MB / 3.00 MB');
    expect(text('.download-speed')).toBe('1.00 MB/s');

    store.updateInstallPackageStatus('package-1.zip', '1.3.0.0', 'Downloaded');
    await render();
    expect(pane().querySelector('.download-sizes')).toBeNull();
    expect(pane().querySelector('.download-speed')).toBeNull();
  });

  it('shows no speed line when every package comes from the cache', async () => {
    startInstall([pkg(0, MB, MB, 'Downloaded'), pkg(1, MB, MB, 'Installing')]);
    await open();
    expect(pane().querySelector('.download-sizes')).toBeNull();
    expect(pane().querySelector('.download-bar')).toBeNull();
  });

  it('keeps the first known total for its whole life', async () => {
    startInstall([pkg(0, MB, MB / 4)]);
    const ref = await open();
    store.setInstallPackages([pkg(0, MB, MB / 4), pkg(1, MB, 0)]);
    await render();
    expect(ref.componentInstance.packagesSize()).toBe(MB);
    expect(text('.download-sizes')).toBe('256.00 KB / 1.00 MB');
  });

  it('samples every 500 ms from the total at its own opening and stops when closed', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    startInstall([pkg(0, 10 * MB, 4 * MB, 'Downloading')]);
    const first = await open();
    const firstDialog = first.componentInstance;
    store.updateInstallPackageProgress('package-0.zip', '1.3.0.0', 5 * MB);
    vi.advanceTimersByTime(500);
    expect(firstDialog.downloadPerSec()).toBe(2 * MB);

    // Hidden and opened again: the new dialog starts from 0 and from the bytes at its opening.
    first.close();
    await firstValueFrom(first.afterClosed());
    await render();
    const second = await open();
    expect(second.componentInstance.downloadPerSec()).toBe(0);
    store.updateInstallPackageProgress('package-0.zip', '1.3.0.0', 5.5 * MB);
    vi.advanceTimersByTime(500);
    expect(second.componentInstance.downloadPerSec()).toBe(MB);
    // The closed dialog's timer has stopped.
    expect(firstDialog.downloadPerSec()).toBe(2 * MB);

    // A stall: after 3 seconds of samples without progress the speed reads 0.
    vi.advanceTimersByTime(3000);
    await render();
    expect(text('.download-speed')).toBe('0 B/s');
    second.close();
  });

  it('closes itself when the install ends, and "Hide" closes it while the install goes on', async () => {
    startInstall([pkg(0, MB, 0)]);
    let ref = await open();
    (pane().querySelector('mat-dialog-actions button') as HTMLButtonElement).click();
    await firstValueFrom(ref.afterClosed());
    expect(store.installStatus()).not.toBeNull();

    ref = await open();
    const closed = firstValueFrom(ref.afterClosed());
    store.setInstalledGame(null);
    await render();
    await closed;
    expect(overlay.querySelector('.mat-mdc-dialog-container')).toBeNull();
  });
});
