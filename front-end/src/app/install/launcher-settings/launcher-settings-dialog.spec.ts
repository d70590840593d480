import { ComponentFixture, TestBed } from '@angular/core/testing';
import { MATERIAL_ANIMATIONS } from '@angular/material/core';
import { MAT_DIALOG_DATA, MatDialogRef } from '@angular/material/dialog';

import { ApplicationRecord, ChannelRecord } from '../../services/catalogue-records';
import { DialogService } from '../../services/dialogs/dialog.service';
import { PLATFORM } from '../../services/platform';
import { FakePlatform } from '../../services/platform.fake';
import { StoreService } from '../../services/store.service';
import { LauncherSettingsDialogComponent } from './launcher-settings-dialog';
import { RecordingDialogs } from './recording-dialogs.testing';

const LOCAL = '/home/user/.local/share/com.corvane.launcher';

describe('LauncherSettingsDialogComponent', () => {
  let platform: FakePlatform;
  let dialogs: RecordingDialogs;
  let dialogRef: { close: ReturnType<typeof vi.fn>; disableClose: boolean };
  let cacheSize: number | (() => never);

  beforeEach(() => {
    localStorage.clear();
    platform = new FakePlatform();
    dialogs = new RecordingDialogs();
    dialogRef = { close: vi.fn(), disableClose: false };
    cacheSize = 0;
    platform.commands.set('get_folder_size', () => (typeof cacheSize === 'number' ? cacheSize : cacheSize()));
    TestBed.configureTestingModule({
      providers: [
        { provide: MATERIAL_ANIMATIONS, useValue: { animationsDisabled: true } },
        { provide: PLATFORM, useValue: platform },
        { provide: DialogService, useValue: dialogs },
        { provide: MAT_DIALOG_DATA, useValue: null },
        { provide: MatDialogRef, useValue: dialogRef },
      ],
    });
  });

  afterEach(() => vi.restoreAllMocks());

  async function open(): Promise<ComponentFixture<LauncherSettingsDialogComponent>> {
    const fixture = TestBed.createComponent(LauncherSettingsDialogComponent);
    await fixture.whenStable();
    fixture.detectChanges();
    return fixture;
  }

  const q = <T extends HTMLElement>(fixture: ComponentFixture<unknown>, selector: string) =>
    (fixture.nativeElement as HTMLElement).querySelector<T>(selector);
  const text = (fixture: ComponentFixture<unknown>, selector: string) => q(fixture, selector)?.textContent?.trim();

  async function settle(fixture: ComponentFixture<unknown>) {
    for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setTimeout(resolve));
    await fixture.whenStable();
    fixture.detectChanges();
  }

  it('shows the default folder with its chip and an empty cache that cannot be cleared', async () => {
    const fixture = await open();
    expect(text(fixture, '[mat-dialog-title]')).toBe('Launcher settings');
    expect(q<HTMLInputElement>(fixture, 'input.path-input')?.value).toBe(LOCAL);
    expect(text(fixture, 'mat-label')).toContain('Game install path');
    expect(text(fixture, '.default-chip')).toBe('Default');
    expect(q(fixture, '.clear-button')).toBeNull();
    expect(text(fixture, '.cache-size')).toBe('0 B');
    expect(q<HTMLButtonElement>(fixture, '.clear-cache-button')?.disabled).toBe(true);
    expect(q(fixture, 'app-loading-overlay')).toBeNull();
    const buttons = Array.from(fixture.nativeElement.querySelectorAll('mat-dialog-actions button')) as HTMLButtonElement[];
    expect(buttons.map((button) => button.textContent?.trim())).toEqual(['Cancel', 'OK']);
    expect(buttons[0].tabIndex).toBe(-1);
  });

  it('shows the stored folder and the measured size of its package cache', async () => {
    localStorage.setItem('gameInstallBasePath', '/srv/games');
    cacheSize = 1536;
    const fixture = await open();
    expect(q<HTMLInputElement>(fixture, 'input.path-input')?.value).toBe('/srv/games');
    expect(q(fixture, '.default-chip')).toBeNull();
    expect(text(fixture, '.cache-size')).toBe('1.50 KB');
    expect(q<HTMLButtonElement>(fixture, '.clear-cache-button')?.disabled).toBe(false);
    expect(platform.callsNamed('invoke:get_folder_size')[0]?.args).toEqual({
      path: '/srv/games/package-cache',
    });
  });

  it('shows the size as unknown when the cache cannot be measured, and can still clear it', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    localStorage.setItem('gameInstallBasePath', '/srv/games');
    platform.addFile('/srv/games/package-cache/a.zip', 'zip');
    cacheSize = () => {
      throw 'Permission denied (os error 13)';
    };
    const fixture = await open();
    await settle(fixture);
    expect(q(fixture, '.cache-spinner')).toBeNull();
    expect(text(fixture, '.cache-size')).toBe('unknown');
    expect(q<HTMLButtonElement>(fixture, '.clear-cache-button')?.disabled).toBe(false);

    dialogs.answers.push(true);
    cacheSize = 0;
    q<HTMLButtonElement>(fixture, '.clear-cache-button')!.click();
    await settle(fixture);
    expect(platform.fileText('/srv/games/package-cache/a.zip')).toBeUndefined();
    expect(text(fixture, '.cache-size')).toBe('0 B');
  });

  it('stores the empty text when the default folder is chosen, and the folder otherwise', async () => {
    const fixture = await open();
    const component = fixture.componentInstance;
    platform.dialogAnswers.push('/mnt/big/games', null, LOCAL);

    q<HTMLButtonElement>(fixture, '.browse-button')!.click();
    await settle(fixture);
    expect(component.selectedFolder()).toBe('/mnt/big/games');
    expect(q(fixture, '.default-chip')).toBeNull();

    q<HTMLInputElement>(fixture, 'input.path-input')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    await settle(fixture);
    expect(component.selectedFolder()).toBe('/mnt/big/games'); // cancelled

    q<HTMLInputElement>(fixture, 'input.path-input')!.dispatchEvent(new KeyboardEvent('keydown', { key: ' ' }));
    await settle(fixture);
    expect(component.selectedFolder()).toBe('');
    expect(text(fixture, '.default-chip')).toBe('Default');
    expect(platform.callsNamed('dialog.open')).toHaveLength(3);
  });

  it('clears the chosen folder with the field button without opening the folder dialog', async () => {
    localStorage.setItem('gameInstallBasePath', '/srv/games');
    const fixture = await open();
    q<HTMLButtonElement>(fixture, '.clear-button')!.click();
    await settle(fixture);
    expect(fixture.componentInstance.selectedFolder()).toBe('');
    expect(q<HTMLInputElement>(fixture, 'input.path-input')?.value).toBe(LOCAL);
    expect(platform.callsNamed('dialog.open')).toHaveLength(0);
  });

  it('saves an unchanged folder by moving nothing and storing it again', async () => {
    localStorage.setItem('gameInstallBasePath', '/srv/games');
    platform.addFile('/srv/games/games/g/c/game.exe', 'MZ');
    const fixture = await open();
    const before = platform.allPaths();
    const setBase = vi.spyOn(TestBed.inject(StoreService), 'setGameInstallBasePath');

    fixture.componentInstance.onOKClicked();
    expect(dialogRef.disableClose).toBe(true);
    expect(fixture.componentInstance.isLoading()).toBe(true);
    await settle(fixture);

    expect(platform.allPaths()).toEqual(before);
    expect(setBase).toHaveBeenCalledWith('/srv/games');
    expect(dialogs.messages().map((message) => message.title)).toEqual(['Settings saved']);
    expect(fixture.componentInstance.isLoading()).toBe(false);
    expect(dialogRef.close).toHaveBeenCalled();
  });

  it('moves the folders to the chosen base and stores it only after the move', async () => {
    platform.addFile(`${LOCAL}/games/g/c/game.exe`, 'MZ');
    platform.addFolder('/srv/new');
    const fixture = await open();
    platform.dialogAnswers.push('/srv/new');
    await fixture.componentInstance.openFolderSelector();
    expect(localStorage.getItem('gameInstallBasePath')).toBeNull();

    fixture.componentInstance.onOKClicked();
    await settle(fixture);
    expect(platform.fileText('/srv/new/games/g/c/game.exe')).toBe('MZ');
    expect(localStorage.getItem('gameInstallBasePath')).toBe('/srv/new');
    expect(dialogRef.close).toHaveBeenCalled();
  });

  it('keeps the old folder stored when the move fails', async () => {
    localStorage.setItem('gameInstallBasePath', '/srv/old');
    platform.addFile('/srv/old/games/g/c/game.exe', 'MZ');
    platform.addFolder('/mnt/other', 2);
    vi.spyOn(platform.fs, 'copyFile').mockRejectedValue('No space left on device (os error 28)');
    const fixture = await open();
    platform.dialogAnswers.push('/mnt/other');
    await fixture.componentInstance.openFolderSelector();

    fixture.componentInstance.onOKClicked();
    await settle(fixture);
    expect(localStorage.getItem('gameInstallBasePath')).toBe('/srv/old');
    expect(dialogs.messages().map((message) => message.title)).toEqual(['Failed to save settings']);
    expect(fixture.componentInstance.isLoading()).toBe(false);
    expect(dialogRef.close).toHaveBeenCalled();
  });

  it('reports a new folder that could not be stored, and moves the games back under the stored one', async () => {
    localStorage.setItem('gameInstallBasePath', '/srv/old');
    platform.addFile('/srv/old/games/g/c/game.exe', 'MZ');
    platform.addFolder('/srv/new');
    const setItem = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, key: string, value: string) {
      if (key === 'gameInstallBasePath') throw new DOMException('full', 'QuotaExceededError');
      setItem.call(this, key, value);
    });
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const fixture = await open();
    platform.dialogAnswers.push('/srv/new');
    await fixture.componentInstance.openFolderSelector();

    fixture.componentInstance.onOKClicked();
    await settle(fixture);
    expect(dialogs.messages()).toEqual([
      {
        title: 'Failed to save settings',
        message: 'Failed to switch game install path: Error: The new install path could not be saved; the games were moved back',
      },
    ]);
    expect(localStorage.getItem('gameInstallBasePath')).toBe('/srv/old');
    expect(TestBed.inject(StoreService).gameInstallBasePath()).toBe('/srv/old');
    expect(platform.fileText('/srv/old/games/g/c/game.exe')).toBe('MZ');
    expect(platform.fileText('/srv/new/games/g/c/game.exe')).toBeUndefined();
    expect(dialogRef.close).toHaveBeenCalled();
  });

  it('measures the cache again after clearing it', async () => {
    localStorage.setItem('gameInstallBasePath', '/srv/games');
    platform.addFile('/srv/games/package-cache/a.zip', 'zip');
    cacheSize = 2048;
    const fixture = await open();
    expect(text(fixture, '.cache-size')).toBe('2.00 KB');

    dialogs.answers.push(true);
    cacheSize = 0;
    q<HTMLButtonElement>(fixture, '.clear-cache-button')!.click();
    await settle(fixture);
    expect(platform.fileText('/srv/games/package-cache/a.zip')).toBeUndefined();
    expect(text(fixture, '.cache-size')).toBe('0 B');
    expect(q<HTMLButtonElement>(fixture, '.clear-cache-button')?.disabled).toBe(true);
    expect(fixture.componentInstance.isLoading()).toBe(false);
  });

  it('does not move or clear folders while a game is being installed', async () => {
    cacheSize = 4096;
    const store = TestBed.inject(StoreService);
    const game = { id: 'g', channels: [] } as unknown as ApplicationRecord;
    store.setInstalledGame(game, { id: 'c' } as ChannelRecord);
    const fixture = await open();
    expect(q<HTMLButtonElement>(fixture, '.ok-button')?.disabled).toBe(true);
    expect(q<HTMLButtonElement>(fixture, '.clear-cache-button')?.disabled).toBe(true);
    store.setInstalledGame(null, null);
    fixture.detectChanges();
    expect(q<HTMLButtonElement>(fixture, '.ok-button')?.disabled).toBe(false);
  });

  it('starts one move for a second OK that comes before the overlay, and offers no OK while saving', async () => {
    platform.addFile(`${LOCAL}/games/g/c/game.exe`, 'MZ');
    platform.addFolder('/srv/new');
    let release!: () => void;
    const released = new Promise<void>((resolve) => (release = resolve));
    const rename = platform.fs.rename;
    const renames: string[] = [];
    platform.fs.rename = async (from, to) => {
      renames.push(from);
      await released;
      return rename(from, to);
    };
    const fixture = await open();
    platform.dialogAnswers.push('/srv/new');
    await fixture.componentInstance.openFolderSelector();
    fixture.detectChanges();

    const ok = q<HTMLButtonElement>(fixture, '.ok-button')!;
    ok.click();
    ok.click();
    fixture.detectChanges();
    expect(ok.disabled).toBe(true);
    fixture.componentInstance.onOKClicked();

    release();
    await settle(fixture);
    expect(renames).toEqual([`${LOCAL}/games`]);
    expect(platform.fileText('/srv/new/games/g/c/game.exe')).toBe('MZ');
    expect(dialogs.messages().map((message) => message.title)).toEqual(['Settings saved']);
  });

  it.each<[string, (store: StoreService) => void]>([
    ['an uninstall', (store) => store.setUninstallRunning(true)],
    ['an import', (store) => store.setImportRunning(true)],
  ])('offers no OK during %s, and a stray OK moves nothing', async (_work, start) => {
    platform.addFile(`${LOCAL}/games/g/c/game.exe`, 'MZ');
    platform.addFolder('/srv/new');
    const store = TestBed.inject(StoreService);
    const fixture = await open();
    platform.dialogAnswers.push('/srv/new');
    await fixture.componentInstance.openFolderSelector();
    start(store);
    fixture.detectChanges();
    expect(q<HTMLButtonElement>(fixture, '.ok-button')?.disabled).toBe(true);

    fixture.componentInstance.onOKClicked();
    await settle(fixture);
    expect(platform.fileText(`${LOCAL}/games/g/c/game.exe`)).toBe('MZ');
    expect(store.gameInstallBasePath()).toBe('');
    expect(dialogs.messages()).toEqual([
      {
        title: 'Failed to save settings',
        message:
          'Failed to switch game install path: Error: An install, import, uninstall or install folder move is running; wait until it has finished.',
      },
    ]);
  });

  it('closes without changing anything on Cancel', async () => {
    const fixture = await open();
    platform.dialogAnswers.push('/srv/x');
    await fixture.componentInstance.openFolderSelector();
    (Array.from(fixture.nativeElement.querySelectorAll('mat-dialog-actions button')) as HTMLButtonElement[])[0].click();
    expect(dialogRef.close).toHaveBeenCalled();
    expect(localStorage.getItem('gameInstallBasePath')).toBeNull();
  });
});
