import { OverlayContainer } from '@angular/cdk/overlay';
import { TestBed } from '@angular/core/testing';
import { MATERIAL_ANIMATIONS } from '@angular/material/core';
import { finalize, Observable, of, Subject, throwError } from 'rxjs';

import { ApplicationRecord } from '../../services/catalogue-records';
import { COPY_NOT_READ } from '../../services/installed-games-record';
import { PLATFORM } from '../../services/platform';
import { FakePlatform } from '../../services/platform.fake';
import { StoreService } from '../../services/store.service';
import { ImportResult, PickResult } from '../import/import-result';
import { ImportService } from '../import/import.service';
import { InstallResult, InstallService } from '../install.service';
import { viewGame } from './install-status.fixture';
import { SupervisorService } from './supervisor.service';

describe('SupervisorService', () => {
  let store: StoreService;
  let supervisor: SupervisorService;
  let overlay: HTMLElement;
  let run: Subject<InstallResult>;
  let pick: Observable<PickResult>;
  let importRun: Subject<ImportResult>;

  const installService = {
    // Like the pipeline: the status is set at once and cleared however the run ends.
    installGame: vi.fn((game: ApplicationRecord, index: number, _isUpdate?: boolean) => {
      store.setInstalledGame(game, game.channels[index]);
      run = new Subject<InstallResult>();
      return run.pipe(finalize(() => store.setInstalledGame(null)));
    }),
  };
  const importService = {
    pickGameExecutable: vi.fn(() => pick),
    importGame: vi.fn(() => importRun),
  };

  beforeEach(() => {
    localStorage.clear();
    vi.clearAllMocks();
    importRun = new Subject<ImportResult>();
    TestBed.configureTestingModule({
      providers: [
        { provide: MATERIAL_ANIMATIONS, useValue: { animationsDisabled: true } },
        { provide: PLATFORM, useValue: new FakePlatform() },
        { provide: InstallService, useValue: installService },
        { provide: ImportService, useValue: importService },
      ],
    });
    store = TestBed.inject(StoreService);
    supervisor = TestBed.inject(SupervisorService);
    overlay = TestBed.inject(OverlayContainer).getContainerElement();
  });

  afterEach(() => TestBed.inject(OverlayContainer).ngOnDestroy());

  async function settle(): Promise<void> {
    for (let i = 0; i < 3; i += 1) {
      TestBed.tick();
      await new Promise((resolve) => setTimeout(resolve));
    }
  }

  /** Title and text of every open dialog, oldest first. */
  function shownDialogs(): { title: string; text: string }[] {
    return Array.from(overlay.querySelectorAll('.mat-mdc-dialog-container')).map((pane) => ({
      title: pane.querySelector('[mat-dialog-title]')?.textContent?.trim() ?? '',
      text: pane.querySelector('mat-dialog-content')?.textContent?.replace(/\s+/g, ' ').trim() ?? '',
    }));
  }

  function messages(): { title: string; text: string }[] {
    return Array.from(overlay.querySelectorAll('app-message-dialog')).map((dialog) => ({
      title: dialog.querySelector('[mat-dialog-title]')?.textContent?.trim() ?? '',
      text: dialog.querySelector('mat-dialog-content p')?.textContent ?? '',
    }));
  }

  describe('installGame', () => {
    it.each([
      ['no game', null, 0],
      ['no channel at the index', viewGame(), 2],
    ])('with %s reports that nothing was set and starts nothing', async (_case, game, index) => {
      supervisor.installGame(game, index);
      await settle();
      expect(messages()).toEqual([{ title: 'Install failed', text: 'The game or channel were not set.' }]);
      expect(installService.installGame).not.toHaveBeenCalled();
      expect(overlay.querySelector('app-install-dialog')).toBeNull();
    });

    it.each([false, true])('shows the progress while the run goes on and then "Install complete" (update %s)', async (isUpdate) => {
      const game = viewGame();
      supervisor.installGame(game, 0, isUpdate);
      await settle();

      expect(installService.installGame).toHaveBeenCalledExactlyOnceWith(game, 0, isUpdate);
      expect(shownDialogs().map((dialog) => dialog.title)).toEqual(['Installing Game']);

      run.next({ game, channel: game.channels[0] });
      await settle();

      expect(store.installStatus()).toBeNull();
      expect(overlay.querySelector('app-install-dialog')).toBeNull();
      expect(shownDialogs().map((dialog) => dialog.title)).toEqual(['Install complete']);
      const completed = overlay.querySelector('app-install-completed-dialog')!;
      expect(completed.querySelector('.game-name')?.textContent).toBe('Firestorm');
      expect(completed.querySelector('.game-version')?.textContent).toBe('v1.3.0.0');
      expect(completed.querySelector('mat-dialog-actions button')?.textContent?.trim()).toBe('OK');
      expect(completed.querySelector<HTMLImageElement>('.game-icon')!.src).toBe(game.icon);
      expect(completed.querySelector<HTMLElement>('.completed-content')!.style.backgroundColor).toBe('rgba(51, 102, 153, 0.8)');
    });

    it.each([
      [
        'an error of the front-end',
        new Error('Failed to install packages: Error: Failed to unpack x.zip: Error during unzip operation'),
        'Error: Failed to install packages: Error: Failed to unpack x.zip: Error during unzip operation',
      ],
      ['a command text', 'Request failed with status: 404 Not Found', 'Request failed with status: 404 Not Found'],
    ])('reports %s as "Install failed" and closes the progress', async (_case, failure, text) => {
      supervisor.installGame(viewGame(), 1);
      await settle();
      run.error(failure);
      await settle();

      expect(store.installStatus()).toBeNull();
      expect(overlay.querySelector('app-install-dialog')).toBeNull();
      expect(messages()).toEqual([{ title: 'Install failed', text }]);
    });

    it('starts no second install while one runs', async () => {
      const game = viewGame();
      supervisor.installGame(game, 0);
      await settle();
      supervisor.installGame(game, 1);
      supervisor.importGame(game, 1);
      await settle();

      expect(installService.installGame).toHaveBeenCalledTimes(1);
      expect(importService.pickGameExecutable).not.toHaveBeenCalled();
      expect(shownDialogs().map((dialog) => dialog.title)).toEqual(['Installing Game']);
      expect(store.installStatus()?.channel.id).toBe('live');

      run.next({ game, channel: game.channels[0] });
      await settle();
      supervisor.installGame(game, 1);
      await settle();
      expect(installService.installGame).toHaveBeenCalledTimes(2);
    });

    it('takes only the first answer of the run', async () => {
      const game = viewGame();
      supervisor.installGame(game, 0);
      await settle();
      run.next({ game, channel: game.channels[0] });
      run.next({ game, channel: game.channels[1] });
      await settle();
      expect(overlay.querySelectorAll('app-install-completed-dialog')).toHaveLength(1);
    });
  });

  it.each([
    ['an install', 'Install failed', (game: ApplicationRecord) => supervisor.installGame(game, 0)],
    ['an update', 'Install failed', (game: ApplicationRecord) => supervisor.installGame(game, 0, true)],
    ['an import', 'Import failed', (game: ApplicationRecord) => supervisor.importGame(game, 0)],
  ])('refuses %s while the record on disk could not be read, before a progress or file dialog opens', async (_work, title, start) => {
    vi.spyOn(store, 'installedRecordRefusal').mockReturnValue(COPY_NOT_READ);
    start(viewGame());
    await settle();
    expect(shownDialogs()).toEqual([{ title, text: `Error: Not started: ${COPY_NOT_READ}` }]);
    expect(installService.installGame).not.toHaveBeenCalled();
    expect(importService.pickGameExecutable).not.toHaveBeenCalled();
  });

  describe('importGame', () => {
    const path = '/home/user/Games/Firestorm/game.exe';

    it.each([
      ['no game', null, 0],
      ['no channel index', viewGame(), undefined],
    ])('with %s reports that nothing was set', async (_case, game, index) => {
      supervisor.importGame(game, index);
      await settle();
      expect(messages()).toEqual([{ title: 'Import failed', text: 'The game or channel were not set.' }]);
      expect(importService.pickGameExecutable).not.toHaveBeenCalled();
    });

    it('reports a file that is no game executable and imports nothing', async () => {
      pick = of(false);
      supervisor.importGame(viewGame(), 0);
      await settle();
      expect(messages()).toEqual([{ title: 'Import failed', text: 'The game could not be imported with the selected executable.' }]);
      expect(importService.importGame).not.toHaveBeenCalled();
      expect(overlay.querySelector('app-import-dialog')).toBeNull();
    });

    it('reports a failed pick with its text', async () => {
      pick = throwError(() => new Error('The channel index 5 in Firestorm does not exist!'));
      supervisor.importGame(viewGame(), 5);
      await settle();
      expect(messages()).toEqual([{ title: 'Import failed', text: 'Error: The channel index 5 in Firestorm does not exist!' }]);
    });

    it.each([
      [ImportResult.VERSION_IDENTIFIED, 'The game has been imported successfully.'],
      [
        ImportResult.NOT_SERVICEABLE,
        'The game has been imported successfully.\n\nNOTE: this game cannot be updated by the launcher. Look for other means to get patches.',
      ],
      [
        ImportResult.OFFLINE,
        'The game has been imported successfully.\n\nNOTE: this game cannot be updated because it was imported during offline mode. Try to reimport it later.',
      ],
      [
        ImportResult.FOLDER_NOT_WRITABLE,
        'The game has been imported successfully.\n\nNOTE: this game cannot be updated because it was imported from a folder with restricted access.',
      ],
      [
        ImportResult.VERSION_UNKNOWN,
        "The game has been imported successfully.\n\nNOTE: this game cannot be updated because the game's version could not be identified.",
      ],
    ])('shows the import dialog, which the user cannot close, and then the message for result %s', async (result, text) => {
      const game = viewGame();
      pick = of({ channel: game.channels[1], path });
      supervisor.importGame(game, 1);
      await settle();

      expect(importService.importGame).toHaveBeenCalledExactlyOnceWith(game, game.channels[1], path);
      const dialog = overlay.querySelector('app-import-dialog')!;
      expect(dialog.closest('.mat-mdc-dialog-container')?.querySelector('[mat-dialog-title]')?.textContent?.trim()).toBe('Importing Game');
      dialog.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', keyCode: 27, bubbles: true }));
      overlay.querySelector<HTMLElement>('.cdk-overlay-backdrop')?.click();
      await settle();
      expect(overlay.querySelector('app-import-dialog')).not.toBeNull();

      importRun.next(result);
      importRun.complete();
      await settle();
      expect(overlay.querySelector('app-import-dialog')).toBeNull();
      expect(messages()).toEqual([{ title: 'Import success', text }]);
    });

    it('closes the import dialog and reports a failed import', async () => {
      const game = viewGame();
      pick = of({ channel: game.channels[0], path });
      supervisor.importGame(game, 0);
      await settle();
      importRun.error(new Error("Failed to create paths.ini: failed to create file '/x': Permission denied (os error 13)"));
      await settle();

      expect(overlay.querySelector('app-import-dialog')).toBeNull();
      expect(messages()).toEqual([
        {
          title: 'Import failed',
          text: "Error: Failed to create paths.ini: failed to create file '/x': Permission denied (os error 13)",
        },
      ]);
    });

    it('shows the version being checked and how far the check has got', async () => {
      const game = viewGame();
      pick = of({ channel: game.channels[0], path });
      supervisor.importGame(game, 0);
      await settle();
      store.setImportedGame(game, '1.2.0.0');
      store.updateImportedGameProgress(50);
      await settle();

      const dialog = overlay.querySelector('app-import-dialog')!;
      expect(dialog.querySelector('.game-name')?.textContent?.trim()).toBe('Firestorm');
      expect(dialog.querySelector('.verifying')?.textContent?.trim()).toBe('Verifying version 1.2.0.0...');
      expect(dialog.querySelector('mat-progress-bar')?.getAttribute('aria-valuenow')).toBe('50');
      expect(dialog.querySelector<HTMLElement>('.game-header')!.style.backgroundColor).toBe('rgba(51, 102, 153, 0.8)');
      importRun.next(ImportResult.VERSION_IDENTIFIED);
      await settle();
    });
  });
});
