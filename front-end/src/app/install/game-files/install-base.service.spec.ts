import { TestBed } from '@angular/core/testing';

import { channelOf, gameOf } from '../../services/catalogue-records.testing';
import { FakePlatform } from '../../services/platform.fake';
import { DOCS, LOCAL, setUpGameFiles } from './game-files.testing';
import { InstallBaseService } from './install-base.service';

describe('InstallBaseService', () => {
  let platform: FakePlatform;
  let installBase: InstallBaseService;

  beforeEach(() => {
    platform = setUpGameFiles();
    installBase = TestBed.inject(InstallBaseService);
  });

  describe('switchInstallBasePath', () => {
    function fill(base: string, games: number, cache: number, dev: number) {
      platform.addFolder(base, dev);
      for (let i = 0; i < games; i += 1) platform.addFile(`${base}/games/cvf/live/g${i}`, `g${i}`, dev);
      for (let i = 0; i < cache; i += 1) platform.addFile(`${base}/package-cache/c${i}`, `c${i}`, dev);
    }

    it('moves each folder with one rename on the same drive, without progress', async () => {
      fill('/c/A', 3, 2, 1);
      platform.addFolder('/c/B', 1);
      const progress = vi.fn();
      await installBase.switchInstallBasePath('/c/A', '/c/B', progress);
      expect(platform.callsNamed('fs.rename').map((call) => call.args)).toEqual([
        { from: '/c/A/games', to: '/c/B/games' },
        { from: '/c/A/package-cache', to: '/c/B/package-cache' },
      ]);
      expect(progress).not.toHaveBeenCalled();
      expect(platform.fileText('/c/B/games/cvf/live/g2')).toBe('g2');
      expect(platform.allPaths().filter((path) => path.startsWith('/c/A/'))).toEqual([]);
    });

    it('stands the empty text for the default folder and creates a new base that does not exist yet', async () => {
      fill(LOCAL, 1, 0, 1);
      await installBase.switchInstallBasePath('', '/home/user/games-new', vi.fn());
      expect(platform.fileText('/home/user/games-new/games/cvf/live/g0')).toBe('g0');
      await installBase.switchInstallBasePath('/home/user/games-new', '', vi.fn());
      expect(platform.fileText(`${LOCAL}/games/cvf/live/g0`)).toBe('g0');
    });

    it.each([
      ['', ''],
      ['/c/A', '/c/A'],
      ['', LOCAL],
    ])('moves nothing from %j to %j', async (from, to) => {
      fill(LOCAL, 1, 1, 1);
      fill('/c/A', 1, 1, 1);
      const before = platform.allPaths();
      await installBase.switchInstallBasePath(from, to, vi.fn());
      expect(platform.allPaths()).toEqual(before);
    });

    it('copies across drives with progress, removing each old tree once copied', async () => {
      fill('/c/A', 3, 2, 1);
      platform.addFolder('/d/B', 2);
      const events: string[] = [];
      const progress = vi.fn((name: string, done: number, total: number) => {
        events.push(`${name}:${done}/${total}`);
        if (name === 'c0') events.push(`old games gone: ${!platform.allPaths().includes('/c/A/games')}`);
      });
      await installBase.switchInstallBasePath('/c/A', '/d/B', progress);
      expect(events).toEqual([':0/5', 'g0:0/5', 'g1:1/5', 'g2:2/5', 'c0:3/5', 'old games gone: true', 'c1:4/5']);
      expect(platform.allPaths().filter((path) => path.startsWith('/c/A/'))).toEqual([]);
      expect(platform.fileText('/d/B/games/cvf/live/g1')).toBe('g1');
      expect(platform.fileText('/d/B/package-cache/c1')).toBe('c1');
    });

    it('stops at the first failure and undoes nothing', async () => {
      fill('/c/A', 2, 1, 1);
      platform.addFolder('/d/B', 2);
      const copy = platform.fs.copyFile;
      vi.spyOn(platform.fs, 'copyFile').mockImplementation((from, to) =>
        from.endsWith('/c0') ? Promise.reject('Input/output error (os error 5)') : copy(from, to),
      );
      await expect(installBase.switchInstallBasePath('/c/A', '/d/B', vi.fn())).rejects.toThrow(/^Failed to move file 'c0': /);
      expect(platform.fileText('/d/B/games/cvf/live/g1')).toBe('g1');
      expect(platform.allPaths()).not.toContain('/c/A/games');
      expect(platform.fileText('/c/A/package-cache/c0')).toBe('c0');
    });

    it('refuses a new base inside the old games folder, which removing the old tree would delete', async () => {
      fill('/c/A', 1, 0, 1);
      await expect(installBase.switchInstallBasePath('/c/A', '/c/A/games/new', vi.fn())).rejects.toThrowError(
        new Error('Invalid path provided: /c/A/games/new'),
      );
      expect(platform.fileText('/c/A/games/cvf/live/g0')).toBe('g0');
    });
  });

  describe('package cache', () => {
    beforeEach(() => localStorage.setItem('gameInstallBasePath', '/B'));

    it('measures and clears the package cache of the stored base folder', async () => {
      platform.commands.set('get_folder_size', (args) => (args['path'] === '/B/package-cache' ? 1536 : -1));
      expect(await installBase.getPackageCacheSize()).toBe(1536);
      platform.addFile('/B/package-cache/games/cvf/1.0/a.zip', 'zip');
      platform.addFile('/B/games/cvf/live/game.exe', 'MZ');
      await installBase.clearPackageCache();
      expect(platform.allPaths().filter((path) => path.startsWith('/B/'))).toEqual([
        '/B/games',
        '/B/games/cvf',
        '/B/games/cvf/live',
        '/B/games/cvf/live/game.exe',
      ]);
      await installBase.clearPackageCache(); // nothing left: no failure
    });
  });

  describe('removal', () => {
    it.each([
      ['/home/user/game.exe', '/home/user'],
      ['/game.exe', ''],
      [`${LOCAL}/game.exe`, LOCAL],
      ['/B/games/game.exe', '/B/games'],
      ['/B/games/cvf/game.exe', '/B/games/cvf'],
      ['/B/package-cache/game.exe', '/B/package-cache'],
      [`${DOCS}/game.exe`, DOCS],
    ])('will not remove the folder of an executable imported from %s', async (importPath, folder) => {
      localStorage.setItem('gameInstallBasePath', '/B');
      platform.addFile(importPath, 'MZ');
      await expect(installBase.removeInstallFolder(gameOf(), channelOf({ importPath }))).rejects.toThrowError(
        new Error(`Invalid path provided: ${folder}`),
      );
      expect(platform.fileText(importPath)).toBe('MZ');
    });

    describe("with the games' world apart from the user's own folders", () => {
      // The Wine prefix holds C:\ (drive_c, also reached as dosdevices/c:); D:\ is a disc; the game's
      // Documents is another folder than the user's own.
      const PREFIX = '/home/user/.wine-games';
      beforeEach(() => {
        localStorage.setItem('gameInstallBasePath', '/B');
        platform.directories.Document = '/srv/papers';
        platform.directories.UserDocument = DOCS;
        platform.driveRoots = [`${PREFIX}/drive_c`, `${PREFIX}/dosdevices/c:`, `${PREFIX}/dosdevices/d:`, '/media/disc'];
      });

      it.each([
        [`${DOCS}/game.exe`, DOCS],
        ['/srv/papers/game.exe', '/srv/papers'],
        [`${PREFIX}/drive_c/game.exe`, `${PREFIX}/drive_c`],
        [`${PREFIX}/dosdevices/c:/game.exe`, `${PREFIX}/dosdevices/c:`],
        [`${PREFIX}/game.exe`, PREFIX],
        ['/media/disc/game.exe', '/media/disc'],
      ])('will not remove the folder of an executable imported from %s', async (importPath, folder) => {
        platform.addFile(importPath, 'MZ');
        await expect(installBase.removeInstallFolder(gameOf(), channelOf({ importPath }))).rejects.toThrowError(
          new Error(`Invalid path provided: ${folder}`),
        );
        expect(platform.fileText(importPath)).toBe('MZ');
      });

      it('removes a game folder below a drive root', async () => {
        platform.addFile(`${PREFIX}/drive_c/Games/Outrider/game.exe`, 'MZ');
        await installBase.removeInstallFolder(gameOf(), channelOf({ importPath: `${PREFIX}/drive_c/Games/Outrider/game.exe` }));
        expect(platform.allPaths()).not.toContain(`${PREFIX}/drive_c/Games/Outrider`);
        expect(platform.allPaths()).toContain(`${PREFIX}/drive_c/Games`);
      });
    });

    it('removes an install folder of its own', async () => {
      localStorage.setItem('gameInstallBasePath', '/B');
      platform.addFile('/B/games/cvf/live/game.exe', 'MZ');
      platform.addFile('/mnt/old/Game/game.exe', 'MZ');
      await installBase.removeInstallFolder(gameOf(), channelOf());
      await installBase.removeInstallFolder(gameOf(), channelOf({ importPath: '/mnt/old/Game/game.exe' }));
      expect(platform.allPaths()).not.toContain('/B/games/cvf/live');
      expect(platform.allPaths()).not.toContain('/mnt/old/Game');
      expect(platform.allPaths()).toContain('/B/games/cvf');
    });
  });
});
