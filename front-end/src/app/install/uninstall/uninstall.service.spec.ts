import { TestBed } from '@angular/core/testing';
import { firstValueFrom } from 'rxjs';

import { errorText } from '../../frame/shared/error-text';
import { ApplicationRecord, ChannelRecord } from '../../services/catalogue-records';
import { channelOf, gameOf } from '../../services/catalogue-records.testing';
import { PLATFORM } from '../../services/platform';
import { COPY_NOT_READ } from '../../services/installed-games-record';
import { FakePlatform, RECORD_COPY } from '../../services/platform.fake';
import { refuseInstalledRecord } from '../../services/record-faults.testing';
import { StorageKey } from '../../services/storage-keys';
import { INSTALL_WORK_RUNNING } from '../../services/install-status';
import { StoreService } from '../../services/store.service';
import { GamePathsFile } from '../game-files/game-paths-file';
import { ImportService } from '../import/import.service';
import { InstallService } from '../install.service';
import { UninstallService } from './uninstall.service';

const BASE = '/home/user/.local/share/com.corvane.launcher';
const INSTALL = `${BASE}/games/fx/live`;
const DOCUMENTS = '/home/user/Documents/Corvane/games/fx-live';

function gameWith(...channels: ChannelRecord[]): ApplicationRecord {
  return gameOf('fx', { name: 'Firestorm', type: '', channels, data: { colour: '#336699' } });
}

const live = channelOf({ 'current-version': '1.1' });
const beta: ChannelRecord = { id: 'beta', name: 'Beta', 'current-version': '1.2' };

describe('UninstallService', () => {
  let platform: FakePlatform;
  let store: StoreService;
  let service: UninstallService;
  let deletedKeys: string[];
  let registryFailure: string | null;

  beforeEach(() => {
    localStorage.clear();
    platform = new FakePlatform();
    deletedKeys = [];
    registryFailure = null;
    platform.commands.set('delete_registry_path', (args) => {
      if (registryFailure !== null) throw registryFailure;
      deletedKeys.push(args['basePath'] as string);
      return null;
    });
    TestBed.configureTestingModule({ providers: [{ provide: PLATFORM, useValue: platform }] });
    store = TestBed.inject(StoreService);
    service = TestBed.inject(UninstallService);
    // Only what the uninstall itself calls counts below.
    platform.calls.length = 0;
  });

  /** The store's game after recording `channel` as installed (imported when a path is given). */
  function installed(channel: ChannelRecord, path?: string): ApplicationRecord {
    store.setGames([gameWith(channel, beta)]);
    store.updateIsGameInstalled('fx', channel.id, '1.1', path);
    return store.games()[0];
  }

  function installedGamesRecord(): unknown {
    return JSON.parse(localStorage.getItem(StorageKey.installedGames) ?? 'null');
  }

  function addInstallFolder(folder = INSTALL): void {
    platform.addFile(`${folder}/Data/paths.ini`, GamePathsFile.build('fx', 'live'));
    platform.addFile(`${folder}/game.exe`, 'MZ');
  }

  async function failureOf(game: ApplicationRecord): Promise<string> {
    try {
      await firstValueFrom(service.uninstallGame(game, 0));
    } catch (failure) {
      return errorText(failure);
    }
    throw new Error('the uninstall did not fail');
  }

  it('deletes the registry base from paths.ini and the install folder, then forgets the channel', async () => {
    const game = installed(live);
    addInstallFolder();
    platform.addFile(`${BASE}/package-cache/games/fx/1.1/core.zip`, 'zip');
    platform.addFile(`${DOCUMENTS}/engine.cfg`, 'cfg');
    platform.addFolder(`${DOCUMENTS}/Screenshots`);

    await firstValueFrom(service.uninstallGame(game, 0));

    expect(deletedKeys).toEqual(['Corvane\\games\\fx-live']);
    expect(platform.allPaths().filter((path) => path.startsWith(INSTALL))).toEqual([]);
    // The package cache, the folders above the install folder and the documents stay.
    expect(platform.fileText(`${BASE}/package-cache/games/fx/1.1/core.zip`)).toBe('zip');
    expect(platform.allPaths()).toContain(`${BASE}/games/fx`);
    expect(platform.fileText(`${DOCUMENTS}/engine.cfg`)).toBe('cfg');
    expect(platform.allPaths()).toContain(`${DOCUMENTS}/Screenshots`);
    expect(store.games()[0].channels[0].installedVersion).toBeUndefined();
    expect(installedGamesRecord()).toEqual([]);
  });

  it.each([
    ['a missing key', 'Failed to delete registry: The system cannot find the file specified. (os error 2)'],
    ['an empty base path', 'Failed to delete registry: an empty registry path is refused'],
  ])('goes on when the registry deletion fails with %s', async (_case, text) => {
    const game = installed(live);
    addInstallFolder();
    registryFailure = text;

    await firstValueFrom(service.uninstallGame(game, 0));

    expect(platform.allPaths().some((path) => path.startsWith(INSTALL))).toBe(false);
    expect(store.games()[0].channels[0].installedVersion).toBeUndefined();
  });

  it('uses the registry override and completes when the install folder is already gone', async () => {
    const game = installed({ ...live, 'registry-override': 'Corvane\\Override' });

    await firstValueFrom(service.uninstallGame(game, 0));

    expect(deletedKeys).toEqual(['Corvane\\Override']);
    expect(store.games()[0].channels[0].installedVersion).toBeUndefined();
  });

  it('removes the folder of an identified import with everything in it', async () => {
    const folder = '/home/user/Games/Firestorm';
    const game = installed(live, `${folder}/game.exe`);
    addInstallFolder(folder);
    platform.addFile(`${folder}/Data/terrain.mix`, 'mix');

    await firstValueFrom(service.uninstallGame(game, 0));

    expect(platform.allPaths().filter((path) => path.startsWith(folder))).toEqual([]);
    expect(platform.allPaths()).toContain('/home/user/Games');
  });

  it.each([
    [
      'paths.ini cannot be read',
      () => undefined,
      `Error: Failed to uninstall Firestorm: Error: failed to open file '${INSTALL}/Data/paths.ini': No such file or directory (os error 2)`,
    ],
    [
      'paths.ini lacks RegClient',
      (platform: FakePlatform) => platform.addFile(`${INSTALL}/Data/paths.ini`, '[paths]\nRegBase=Corvane\n'),
      'Error: Failed to uninstall Firestorm: Error: Error: Invalid paths.ini provided',
    ],
  ])('stops before deleting anything when %s', async (_case, prepare, message) => {
    const game = installed(live);
    platform.addFile(`${INSTALL}/game.exe`, 'MZ');
    prepare(platform);

    expect(await failureOf(game)).toBe(message);
    expect(platform.callsNamed('invoke:delete_registry_path')).toHaveLength(0);
    expect(platform.fileText(`${INSTALL}/game.exe`)).toBe('MZ');
    expect(store.games()[0].channels[0].installedVersion).toBe('1.1');
  });

  it('passes a failed folder removal on with its platform text and keeps the record', async () => {
    const game = installed(live);
    addInstallFolder();
    const remove = platform.fs.remove;
    platform.fs.remove = () => Promise.reject('failed to remove: Permission denied (os error 13)');

    expect(await failureOf(game)).toBe('Error: Failed to uninstall Firestorm: failed to remove: Permission denied (os error 13)');
    platform.fs.remove = remove;
    expect(deletedKeys).toEqual(['Corvane\\games\\fx-live']);
    expect(store.games()[0].channels[0].installedVersion).toBe('1.1');
  });

  it.each([
    ['the home folder', '/home/user/game.exe'],
    ['the filesystem root', '/game.exe'],
    ['the install base', `${BASE}/game.exe`],
    ['the games folder of the base', `${BASE}/games/game.exe`],
  ])('refuses to remove %s that holds an imported executable', async (_case, executable) => {
    const game = installed({ ...live, 'registry-override': 'Corvane\\Override' }, executable);
    platform.addFile('/home/user/notes.txt', 'mine');
    platform.addFile(`${BASE}/games/other/live/game.exe`, 'MZ');

    expect(await failureOf(game)).toMatch(/^Error: Failed to uninstall Firestorm: Error: Invalid path provided: /);
    expect(platform.fileText('/home/user/notes.txt')).toBe('mine');
    expect(platform.fileText(`${BASE}/games/other/live/game.exe`)).toBe('MZ');
    expect(store.games()[0].channels[0].installedVersion).toBe('1.1');
  });

  it('with forget only drops the record and leaves files and registry alone', async () => {
    const game = installed(live);
    addInstallFolder();

    await firstValueFrom(service.uninstallGame(game, 0, true));

    expect(deletedKeys).toEqual([]);
    expect(platform.fileText(`${INSTALL}/game.exe`)).toBe('MZ');
    expect(store.games()[0].channels[0].installedVersion).toBeUndefined();
    expect(installedGamesRecord()).toEqual([]);
  });

  it('drops a channel known only from the installed-games record', async () => {
    localStorage.setItem(
      StorageKey.installedGames,
      JSON.stringify([{ gameId: 'gone', channelId: 'old', version: '2.0', gameName: 'Gone', registryOverride: 'Corvane\\Gone' }]),
    );
    store.setGames([gameWith(live)]);
    const leftover = store.games().find((game) => game.id === 'gone')!;

    await firstValueFrom(service.uninstallGame(leftover, 0));

    expect(store.games().map((game) => game.id)).toEqual(['fx']);
  });

  it.each([2, -1, 0.5])('throws at once for the channel index %s, before any work', (index) => {
    const game = installed(live);
    expect(() => service.uninstallGame(game, index)).toThrow(`The channel index ${index} in Firestorm does not exist!`);
    expect(() => service.uninstallGame(game, index, true)).toThrow('does not exist!');
    expect(platform.callsBesidesRecordCopy()).toEqual([]);
  });

  it('does nothing until the result is listened to', () => {
    const game = installed(live);
    service.uninstallGame(game, 0);
    expect(platform.callsBesidesRecordCopy()).toEqual([]);
  });

  describe('while an install, import or install folder move runs', () => {
    const running: [string, (store: StoreService) => void][] = [
      ['an install', (s) => s.setInstalledGame(s.games()[0], s.games()[0].channels[0])],
      ['an import', (s) => s.setImportRunning(true)],
      ['an install folder move', (s) => s.setInstallBaseMoving(true)],
    ];
    const removals: [string, (game: ApplicationRecord) => Promise<unknown>][] = [
      ['uninstall', (game) => firstValueFrom(service.uninstallGame(game, 0))],
      ['remove broken install', (game) => firstValueFrom(service.uninstallGame(game, 0, true))],
      ['unlink', async (game) => firstValueFrom(service.unlinkGame(game, 0))],
    ];
    const cases = running.flatMap(([work, start]) => removals.map(([removal, run]) => ({ work, start, removal, run })));

    it.each(cases)('$removal is refused during $work, and leaves files and record as they are', async ({ start, run }) => {
      const game = installed(live);
      addInstallFolder();
      const record = installedGamesRecord();
      start(store);

      let failure: unknown;
      try {
        await run(game);
      } catch (error) {
        failure = error;
      }

      expect(errorText(failure)).toContain('An install, import, uninstall or install folder move is running; wait until it has finished.');
      expect(platform.fileText(`${INSTALL}/game.exe`)).toBe('MZ');
      expect(deletedKeys).toEqual([]);
      expect(store.games()[0].channels[0].installedVersion).toBe('1.1');
      expect(installedGamesRecord()).toEqual(record);
    });
  });

  it.each([
    ['uninstall', (game: ApplicationRecord) => firstValueFrom(service.uninstallGame(game, 0))],
    ['remove broken install', (game: ApplicationRecord) => firstValueFrom(service.uninstallGame(game, 0, true))],
    ['unlink', async (game: ApplicationRecord) => firstValueFrom(service.unlinkGame(game, 0))],
  ])('%s is refused before anything is removed while the record on disk could not be read', async (_removal, run) => {
    const game = installed(live);
    addInstallFolder();
    const record = installedGamesRecord();
    vi.spyOn(store, 'installedRecordRefusal').mockReturnValue(COPY_NOT_READ);

    let failure: unknown;
    try {
      await run(game);
    } catch (error) {
      failure = error;
    }

    expect(errorText(failure)).toContain(`Not started: ${COPY_NOT_READ}`);
    expect(platform.fileText(`${INSTALL}/game.exe`)).toBe('MZ');
    expect(deletedKeys).toEqual([]);
    expect(store.games()[0].channels[0].installedVersion).toBe('1.1');
    expect(installedGamesRecord()).toEqual(record);
    expect(store.isUninstallRunning()).toBe(false);
  });

  describe('while it runs', () => {
    /** Holds the uninstall at `where` until the answer is released. */
    function holdAt(where: 'registry' | 'folder'): { reached: Promise<void>; release: () => void } {
      let release!: () => void;
      const released = new Promise<void>((resolve) => (release = resolve));
      let reach!: () => void;
      const reached = new Promise<void>((resolve) => (reach = resolve));
      if (where === 'registry') {
        platform.commands.set('delete_registry_path', async () => {
          reach();
          await released;
          return null;
        });
      } else {
        const remove = platform.fs.remove;
        platform.fs.remove = async (path, options) => {
          if (path === INSTALL) {
            reach();
            await released;
          }
          return remove(path, options);
        };
      }
      return { reached, release };
    }

    it.each(['registry', 'folder'] as const)(
      'refuses an update, a second uninstall, an unlink and an import while held at the %s, and lets them run after',
      async (where) => {
        const game = installed({ ...live, 'current-version': '1.2' });
        addInstallFolder();
        const hold = holdAt(where);
        const installs = TestBed.inject(InstallService);
        const imports = TestBed.inject(ImportService);

        const uninstalled = firstValueFrom(service.uninstallGame(game, 0));
        await hold.reached;

        expect(store.isInstallWorkRunning()).toBe(true);
        await expect(firstValueFrom(installs.installGame(game, 0, true))).rejects.toThrow(INSTALL_WORK_RUNNING);
        expect(store.installStatus()).toBeNull();
        expect(await failureOf(game)).toBe(`Error: Failed to uninstall Firestorm: Error: ${INSTALL_WORK_RUNNING}`);
        expect(() => service.unlinkGame(game, 0)).toThrow(INSTALL_WORK_RUNNING);
        await expect(firstValueFrom(imports.importGame(game, game.channels[0], `${INSTALL}/game.exe`))).rejects.toThrow(
          INSTALL_WORK_RUNNING,
        );

        hold.release();
        await uninstalled;
        expect(store.isInstallWorkRunning()).toBe(false);
        expect(platform.fileText(`${INSTALL}/game.exe`)).toBeUndefined();
        expect(store.games()[0].channels[0].installedVersion).toBeUndefined();
        expect(installedGamesRecord()).toEqual([]);
      },
    );
  });

  describe('a record that cannot be saved', () => {
    afterEach(() => vi.restoreAllMocks());

    function refuseRecord(where: string): void {
      vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      refuseInstalledRecord(where, platform.fs);
    }

    it('on disk fails the uninstall and the unlink instead of reporting success', async () => {
      const game = installed(live);
      addInstallFolder();
      refuseRecord('disk');

      expect(await failureOf(game)).toBe('Error: Failed to uninstall Firestorm: Error: The record of installed games could not be saved');
      await expect(firstValueFrom(service.unlinkGame(game, 0))).rejects.toThrow('The record of installed games could not be saved');
    });

    it.each([
      ['uninstall', (game: ApplicationRecord) => firstValueFrom(service.uninstallGame(game, 0))],
      ['unlink', (game: ApplicationRecord) => firstValueFrom(service.unlinkGame(game, 0))],
    ])('in local storage, while its copy on disk takes it, lets the %s report success', async (_label, run) => {
      const game = installed(live);
      addInstallFolder();
      refuseRecord('storage');

      await run(game);

      expect(store.games()[0].channels[0].installedVersion).toBeUndefined();
      expect(JSON.parse(platform.fileText(RECORD_COPY)!).installedGames).toEqual([]);
    });
  });

  describe('unlink', () => {
    it('forgets an import at 0.0.0.0 and leaves its folder and registry untouched', () => {
      const folder = '/home/user/Games/Old';
      store.setGames([gameWith(live)]);
      store.updateIsGameInstalled('fx', 'live', '0.0.0.0', `${folder}/game.exe`);
      platform.addFile(`${folder}/game.exe`, 'MZ');

      service.unlinkGame(store.games()[0], 0).subscribe();

      expect(store.games()[0].channels[0].installedVersion).toBeUndefined();
      expect(store.games()[0].channels[0].importPath).toBeUndefined();
      expect(platform.fileText(`${folder}/game.exe`)).toBe('MZ');
      expect(platform.callsBesidesRecordCopy()).toEqual([]);
    });

    it('throws the channel-index error', () => {
      const game = installed(live);
      expect(() => service.unlinkGame(game, 3)).toThrow('The channel index 3 in Firestorm does not exist!');
      expect(store.games()[0].channels[0].installedVersion).toBe('1.1');
    });
  });
});
