import { TestBed } from '@angular/core/testing';

import { channelOf, gameOf } from '../../services/catalogue-records.testing';
import { FakePlatform } from '../../services/platform.fake';
import { DOCS, LOCAL, setUpGameFiles } from './game-files.testing';
import { GamePathsFile } from './game-paths-file';
import { GamePathsService } from './game-paths.service';

describe('GamePathsService', () => {
  let platform: FakePlatform;
  let paths: GamePathsService;

  beforeEach(() => {
    platform = setUpGameFiles();
    paths = TestBed.inject(GamePathsService);
  });

  describe('folder layout', () => {
    it('uses the local-data folder while no base folder is stored, also for an empty stored text', async () => {
      expect(await paths.getInstallBasePath()).toBe(LOCAL);
      localStorage.setItem('gameInstallBasePath', '');
      expect(await paths.getInstallBasePath()).toBe(LOCAL);
      localStorage.setItem('gameInstallBasePath', '/srv/games');
      expect(await paths.getInstallBasePath()).toBe('/srv/games');
    });

    it('names every folder and file of a channel installed by the launcher', async () => {
      localStorage.setItem('gameInstallBasePath', '/B');
      platform.addFile('/B/games/cvf/live/Data/paths.ini', GamePathsFile.build('cvf', 'live'));
      const game = gameOf();
      const channel = channelOf();
      expect(await paths.getInstallFolder(game, channel)).toBe('/B/games/cvf/live');
      expect(await paths.getGameFolder('cvf', 'live')).toBe('/B/games/cvf/live');
      expect(await paths.getTempFolder(game, channel)).toBe('/B/games/cvf/live/Temp');
      expect(await paths.getInstallFilePath(game, channel, 'Data/terrain.mix')).toBe('/B/games/cvf/live/Data/terrain.mix');
      expect(await paths.getPathsIniPath(game, channel)).toBe('/B/games/cvf/live/Data/paths.ini');
      expect(await paths.getDocumentsFolder(game, channel)).toBe(`${DOCS}/Corvane/games/cvf-live`);
      expect(await paths.getScreenshotsFolder(game, channel)).toBe(`${DOCS}/Corvane/games/cvf-live/Screenshots`);
      expect(await paths.getEngineCfgPath(game, channel)).toBe(`${DOCS}/Corvane/games/cvf-live/engine.cfg`);
      expect(await paths.getPackageCacheFolder()).toBe('/B/package-cache');
      expect(await paths.getDependenciesFolder()).toBe('/B/dependencies');
    });

    it.each([
      [['a.zip', 'dependencies', null, null], '/B/package-cache/dependencies/a.zip'],
      [['a.zip', 'dependencies', '', undefined], '/B/package-cache/dependencies/a.zip'],
      [['a.zip', 'games', 'cvf', '1.0.0.0'], '/B/package-cache/games/cvf/1.0.0.0/a.zip'],
      [['manifest.xml', 'games', 'cvf', '1.2.0.0'], '/B/package-cache/games/cvf/1.2.0.0/manifest.xml'],
    ] as const)('getPackageCachePath%j is %s', async (args, expected) => {
      localStorage.setItem('gameInstallBasePath', '/B');
      const [name, category, subcategory, version] = args;
      expect(await paths.getPackageCachePath(name, category, subcategory, version)).toBe(expected);
    });

    it.each([
      ['tools.zip', '/B/dependencies/tools'],
      ['a.zip.zip', '/B/dependencies/a.zip'],
    ])('getDependencyFolder(%j) is %s', async (name, expected) => {
      localStorage.setItem('gameInstallBasePath', '/B');
      expect(await paths.getDependencyFolder(name)).toBe(expected);
    });

    it('places an imported channel beside its executable, while its game folder stays under the base', async () => {
      localStorage.setItem('gameInstallBasePath', '/B');
      const channel = channelOf({ importPath: '/mnt/old/Game/game.exe' });
      expect(await paths.getInstallFolder(gameOf(), channel)).toBe('/mnt/old/Game');
      expect(await paths.getTempFolder(gameOf(), channel)).toBe('/mnt/old/Game/Temp');
      expect(await paths.getPathsIniPath(gameOf(), channel)).toBe('/mnt/old/Game/Data/paths.ini');
      expect(await paths.getGameFolder('cvf', 'live')).toBe('/B/games/cvf/live');
    });

    it('keeps the documents folder in the install folder for a game that says so', async () => {
      localStorage.setItem('gameInstallBasePath', '/B');
      const channel = channelOf({ usesOtrFolder: 'true' });
      expect(await paths.getDocumentsFolder(gameOf(), channel)).toBe('/B/games/cvf/live');
      expect(platform.callsNamed('fs.read_text_file')).toHaveLength(0);
    });

    it('answers the game executable only when it exists', async () => {
      localStorage.setItem('gameInstallBasePath', '/B');
      expect(await paths.getGameExecutablePath(gameOf(), channelOf())).toBeNull();
      platform.addFile('/B/games/cvf/live/game.exe', 'MZ');
      expect(await paths.getGameExecutablePath(gameOf(), channelOf())).toBe('/B/games/cvf/live/game.exe');
    });
  });

  describe('outside pieces', () => {
    it.each([
      ['a channel id of ".."', () => paths.getInstallFolder(gameOf(), channelOf({ id: '..' })), '/B/games/cvf/..'],
      ['a channel id of "."', () => paths.getGameFolder('cvf', '.'), '/B/games/cvf/.'],
      ['an empty game id', () => paths.getGameFolder('', 'live'), '/B/games//live'],
      ['a category with a drive', () => paths.getInstallFolder(gameOf('cvf', { category: 'C:/x' }), channelOf()), '/B/C:/x/cvf/live'],
      [
        'a removed manifest name leading up',
        () => paths.getInstallFilePath(gameOf(), channelOf(), '../../Other'),
        '/B/games/cvf/live/../../Other',
      ],
      ['a manifest name with a drive', () => paths.getInstallFilePath(gameOf(), channelOf(), 'C:/Other'), '/B/games/cvf/live/C:/Other'],
      ['an absolute manifest name', () => paths.getInstallFilePath(gameOf(), channelOf(), '/etc/passwd'), '/B/games/cvf/live//etc/passwd'],
      [
        'a package name with ".."',
        () => paths.getPackageCachePath('x/../../a.zip', 'games', 'cvf', '1.0'),
        '/B/package-cache/games/cvf/1.0/x/../../a.zip',
      ],
      ['a version of ".."', () => paths.getPackageCachePath('a.zip', 'games', 'cvf', '..'), '/B/package-cache/games/cvf/../a.zip'],
      ['a dependency leading up', () => paths.getDependencyFolder('..\\..\\x.zip'), '/B/dependencies/..\\..\\x'],
      [
        'an executable name leading up',
        () => paths.getGameExecutablePath(gameOf(), channelOf(), '../game.exe'),
        '/B/games/cvf/live/../game.exe',
      ],
    ])('refuses %s before touching the disk', async (_case, run, path) => {
      localStorage.setItem('gameInstallBasePath', '/B');
      await expect(run()).rejects.toThrowError(new Error(`Invalid path provided: ${path}`));
      expect(platform.callsNamed('fs.')).toEqual([]);
    });

    it('refuses paths.ini values that would lead out of the documents folder', async () => {
      localStorage.setItem('gameInstallBasePath', '/B');
      platform.addFile('/B/games/cvf/live/Data/paths.ini', 'FileBase=..\nFileClient=x\n');
      await expect(paths.getDocumentsFolder(gameOf(), channelOf())).rejects.toThrow(/^Invalid path provided: /);
    });
  });

  describe('commands and files of an install', () => {
    beforeEach(() => localStorage.setItem('gameInstallBasePath', '/B'));

    it('finds the game executables in listing order', async () => {
      for (const name of ['game.exe', 'readme.txt', 'Game750.exe', 'GAME.EXE', 'game_750.exe', 'gamex.exe', 'game1500.exe']) {
        platform.addFile(`/B/games/cvf/live/${name}`, 'x');
      }
      expect(await paths.findGameExecutables(gameOf(), channelOf())).toEqual(['game.exe', 'Game750.exe', 'game1500.exe']);
    });
  });
});
