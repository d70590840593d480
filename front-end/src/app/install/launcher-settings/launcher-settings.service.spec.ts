import { TestBed } from '@angular/core/testing';
import { firstValueFrom, toArray } from 'rxjs';

import { ConfirmDialog } from '../../services/dialogs/confirm-dialog';
import { DialogService } from '../../services/dialogs/dialog.service';
import { PLATFORM } from '../../services/platform';
import { FakePlatform } from '../../services/platform.fake';
import { StoreService } from '../../services/store.service';
import { CopyDialogComponent } from './copy-dialog';
import { LauncherSettingsService } from './launcher-settings.service';
import { RecordingDialogs } from './recording-dialogs.testing';

describe('LauncherSettingsService', () => {
  let platform: FakePlatform;
  let dialogs: RecordingDialogs;
  let store: StoreService;
  let service: LauncherSettingsService;

  beforeEach(() => {
    localStorage.clear();
    platform = new FakePlatform();
    dialogs = new RecordingDialogs();
    TestBed.configureTestingModule({
      providers: [
        { provide: PLATFORM, useValue: platform },
        { provide: DialogService, useValue: dialogs },
      ],
    });
    store = TestBed.inject(StoreService);
    service = TestBed.inject(LauncherSettingsService);
  });

  afterEach(() => vi.useRealTimers());

  function fill(base: string, games: number, cache: number, dev: number) {
    platform.addFolder(base, dev);
    for (let i = 0; i < games; i += 1) platform.addFile(`${base}/games/g/c/f${i}`, 'x', dev);
    for (let i = 0; i < cache; i += 1) platform.addFile(`${base}/package-cache/p${i}`, 'x', dev);
  }

  describe('doSwitchGameInstallBasePath', () => {
    it('yields once and reports success when nothing has to move', async () => {
      const results = await firstValueFrom(service.doSwitchGameInstallBasePath('', '').pipe(toArray()));
      expect(results).toEqual([undefined]);
      expect(dialogs.messages()).toEqual([{ title: 'Settings saved', message: 'Launcher settings saved successfully' }]);
      expect(dialogs.opened.some((entry) => entry.component === CopyDialogComponent)).toBe(false);
    });

    it('reports the progress of a move to another drive as a percentage of the files done', async () => {
      fill('/c/A', 3, 1, 1);
      platform.addFolder('/d/B', 2);
      const statuses: unknown[] = [];
      const setCopyStatus = store.setCopyStatus.bind(store);
      vi.spyOn(store, 'setCopyStatus').mockImplementation((status) => {
        statuses.push(status ?? null);
        setCopyStatus(status);
      });
      await firstValueFrom(service.doSwitchGameInstallBasePath('/c/A', '/d/B'));
      expect(statuses).toEqual([
        { currentFile: '', progress: 0 },
        { currentFile: 'f0', progress: 0 },
        { currentFile: 'f1', progress: 25 },
        { currentFile: 'f2', progress: 50 },
        { currentFile: 'p0', progress: 75 },
        null,
      ]);
      expect(store.copyStatus()).toBeNull();
      expect(platform.fileText('/d/B/package-cache/p0')).toBe('x');
    });

    it('opens the copy dialog only when the move takes longer than a second, and closes it at the end', async () => {
      vi.useFakeTimers();
      fill('/c/A', 1, 0, 1);
      platform.addFolder('/c/B', 1);
      let finishRename: () => void = () => undefined;
      const rename = platform.fs.rename;
      vi.spyOn(platform.fs, 'rename').mockImplementation(
        (from, to) => new Promise<void>((resolve) => (finishRename = () => resolve(rename(from, to)))),
      );
      const done = firstValueFrom(service.doSwitchGameInstallBasePath('/c/A', '/c/B'));

      await vi.advanceTimersByTimeAsync(999);
      expect(dialogs.opened).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect(dialogs.opened.map((entry) => entry.component)).toEqual([CopyDialogComponent]);
      expect(dialogs.opened[0].config).toBeUndefined();

      finishRename();
      await done;
      expect(dialogs.opened[0].closed).toBe(true);
      expect(dialogs.messages().map((message) => message.title)).toEqual(['Settings saved']);
    });

    it('never opens the copy dialog after a quick move', async () => {
      vi.useFakeTimers();
      fill('/c/A', 1, 1, 1);
      platform.addFolder('/c/B', 1);
      await firstValueFrom(service.doSwitchGameInstallBasePath('/c/A', '/c/B'));
      await vi.advanceTimersByTimeAsync(5000);
      expect(dialogs.opened.some((entry) => entry.component === CopyDialogComponent)).toBe(false);
    });

    it('counts as install work from its start to its end, and stores the new folder before reporting success', async () => {
      fill('/c/A', 2, 0, 1);
      platform.addFolder('/d/B', 2);
      const seen: boolean[] = [];
      const copyFile = platform.fs.copyFile.bind(platform.fs);
      platform.fs.copyFile = (from, to) => {
        seen.push(store.isInstallWorkRunning());
        return copyFile(from, to);
      };
      await firstValueFrom(service.doSwitchGameInstallBasePath('/c/A', '/d/B'));
      expect(seen).toEqual([true, true]);
      expect(store.isInstallWorkRunning()).toBe(false);
      expect(localStorage.getItem('gameInstallBasePath')).toBe('/d/B');
    });

    it('reports a failure and ends without a value', async () => {
      fill('/c/A', 1, 0, 1);
      platform.addFolder('/d/B', 2);
      vi.spyOn(platform.fs, 'copyFile').mockRejectedValue('No space left on device (os error 28)');
      const results = await firstValueFrom(service.doSwitchGameInstallBasePath('/c/A', '/d/B').pipe(toArray()));
      expect(results).toEqual([]);
      expect(dialogs.messages()).toEqual([
        {
          title: 'Failed to save settings',
          message: "Failed to switch game install path: Error: Failed to move file 'f0': No space left on device (os error 28)",
        },
      ]);
      expect(store.copyStatus()).toBeNull();
    });
  });

  describe('openClearCacheDialog', () => {
    beforeEach(() => {
      localStorage.setItem('gameInstallBasePath', '/B');
      platform.addFile('/B/package-cache/games/g/1.0/a.zip', 'zip');
    });

    it('asks without the opening animation and keeps the files unless the user says OK', async () => {
      for (const answer of [false, undefined]) {
        dialogs.answers.push(answer);
        expect(await firstValueFrom(service.openClearCacheDialog())).toBe(false);
      }
      expect(dialogs.opened[0]).toMatchObject({
        component: ConfirmDialog,
        config: {
          data: {
            title: 'Clear temporary files?',
            message: 'This will delete temporary files used to install games. Your installed games will not be affected.',
          },
          enterAnimationDuration: 0,
        },
      });
      expect(platform.fileText('/B/package-cache/games/g/1.0/a.zip')).toBe('zip');
      expect(dialogs.messages()).toEqual([]);
    });

    it('clears the cache of the stored base folder on OK and reports it', async () => {
      dialogs.answers.push(true);
      expect(await firstValueFrom(service.openClearCacheDialog())).toBe(true);
      expect(platform.allPaths().some((path) => path.startsWith('/B/package-cache'))).toBe(false);
      expect(dialogs.messages()).toEqual([{ title: 'Files cleared', message: 'Temporary files cleared successfully' }]);
    });

    it('reports a failed clearing and still yields true', async () => {
      dialogs.answers.push(true);
      vi.spyOn(platform.fs, 'remove').mockRejectedValue('Permission denied (os error 13)');
      expect(await firstValueFrom(service.openClearCacheDialog())).toBe(true);
      expect(dialogs.messages()).toEqual([
        { title: 'Failed to clear files', message: 'Failed to clear temporary files: Permission denied (os error 13)' },
      ]);
    });
  });
});
