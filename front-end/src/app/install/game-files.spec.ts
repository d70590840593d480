import { TestBed } from '@angular/core/testing';

import { ApplicationRecord, ChannelRecord } from '../services/catalogue-records';
import { PLATFORM } from '../services/platform';
import { FakePlatform } from '../services/platform.fake';
import { GamePathsFile } from './game-paths-file';
import { GameFilesService } from './game-files';

const LOCAL = '/home/user/.local/share/com.corvane.launcher';
const DOCS = '/home/user/Documents';

function gameOf(id = 'cvf', category = 'games'): ApplicationRecord {
  return { id, name: id, category, type: 't', channels: [], 'extended-data': [], 'web-links': [] };
}

function channelOf(fields: Partial<ChannelRecord> = {}): ChannelRecord {
  return { id: 'live', name: 'Live', 'current-version': '1.0.0.0', ...fields };
}

describe('GameFilesService', () => {
  let platform: FakePlatform;
  let files: GameFilesService;

  beforeEach(() => {
    localStorage.clear();
    platform = new FakePlatform();
    TestBed.configureTestingModule({ providers: [{ provide: PLATFORM, useValue: platform }] });
    files = TestBed.inject(GameFilesService);
  });

  function callsNamed(prefix: string) {
    return platform.calls.filter((call) => call.name.startsWith(prefix));
  }

  describe('folder layout', () => {
    it('uses the local-data folder while no base folder is stored, also for an empty stored text', async () => {
      expect(await files.getInstallBasePath()).toBe(LOCAL);
      localStorage.setItem('gameInstallBasePath', '');
      expect(await files.getInstallBasePath()).toBe(LOCAL);
      localStorage.setItem('gameInstallBasePath', '/srv/games');
      expect(await files.getInstallBasePath()).toBe('/srv/games');
    });

    it('names every folder and file of a channel installed by the launcher', async () => {
      localStorage.setItem('gameInstallBasePath', '/B');
      platform.addFile('/B/games/cvf/live/Data/paths.ini', GamePathsFile.build('cvf', 'live'));
      const game = gameOf();
      const channel = channelOf();
      expect(await files.getInstallFolder(game, channel)).toBe('/B/games/cvf/live');
      expect(await files.getGameFolder('cvf', 'live')).toBe('/B/games/cvf/live');
      expect(await files.getTempFolder(game, channel)).toBe('/B/games/cvf/live/Temp');
      expect(await files.getInstallFilePath(game, channel, 'Data/terrain.mix')).toBe('/B/games/cvf/live/Data/terrain.mix');
      expect(await files.getPathsIniPath(game, channel)).toBe('/B/games/cvf/live/Data/paths.ini');
      expect(await files.getDocumentsFolder(game, channel)).toBe(`${DOCS}/Corvane/games/cvf-live`);
      expect(await files.getScreenshotsFolder(game, channel)).toBe(`${DOCS}/Corvane/games/cvf-live/Screenshots`);
      expect(await files.getEngineCfgPath(game, channel)).toBe(`${DOCS}/Corvane/games/cvf-live/engine.cfg`);
      expect(await files.getPackageCacheFolder()).toBe('/B/package-cache');
      expect(await files.getDependenciesFolder()).toBe('/B/dependencies');
    });

    it.each([
      [['a.zip', 'dependencies', null, null], '/B/package-cache/dependencies/a.zip'],
      [['a.zip', 'dependencies', '', undefined], '/B/package-cache/dependencies/a.zip'],
      [['a.zip', 'games', 'cvf', '1.0.0.0'], '/B/package-cache/games/cvf/1.0.0.0/a.zip'],
      [['manifest.xml', 'games', 'cvf', '1.2.0.0'], '/B/package-cache/games/cvf/1.2.0.0/manifest.xml'],
    ] as const)('getPackageCachePath%j is %s', async (args, expected) => {
      localStorage.setItem('gameInstallBasePath', '/B');
      const [name, category, subcategory, version] = args;
      expect(await files.getPackageCachePath(name, category, subcategory, version)).toBe(expected);
    });

    it.each([
      ['tools.zip', '/B/dependencies/tools'],
      ['a.zip.zip', '/B/dependencies/a.zip'],
    ])('getDependencyFolder(%j) is %s', async (name, expected) => {
      localStorage.setItem('gameInstallBasePath', '/B');
      expect(await files.getDependencyFolder(name)).toBe(expected);
    });

    it('places an imported channel beside its executable, while its game folder stays under the base', async () => {
      localStorage.setItem('gameInstallBasePath', '/B');
      const channel = channelOf({ importPath: '/mnt/old/Game/game.exe' });
      expect(await files.getInstallFolder(gameOf(), channel)).toBe('/mnt/old/Game');
      expect(await files.getTempFolder(gameOf(), channel)).toBe('/mnt/old/Game/Temp');
      expect(await files.getPathsIniPath(gameOf(), channel)).toBe('/mnt/old/Game/Data/paths.ini');
      expect(await files.getGameFolder('cvf', 'live')).toBe('/B/games/cvf/live');
    });

    it('keeps the documents folder in the install folder for a game that says so', async () => {
      localStorage.setItem('gameInstallBasePath', '/B');
      const channel = channelOf({ usesOtrFolder: 'true' });
      expect(await files.getDocumentsFolder(gameOf(), channel)).toBe('/B/games/cvf/live');
      expect(callsNamed('fs.read_text_file')).toHaveLength(0);
    });

    it('answers the game executable only when it exists', async () => {
      localStorage.setItem('gameInstallBasePath', '/B');
      expect(await files.getGameExecutablePath(gameOf(), channelOf())).toBeNull();
      platform.addFile('/B/games/cvf/live/game.exe', 'MZ');
      expect(await files.getGameExecutablePath(gameOf(), channelOf())).toBe('/B/games/cvf/live/game.exe');
    });
  });

  describe('outside pieces', () => {
    it.each([
      ['a channel id of ".."', () => files.getInstallFolder(gameOf(), channelOf({ id: '..' })), '/B/games/cvf/..'],
      ['a channel id of "."', () => files.getGameFolder('cvf', '.'), '/B/games/cvf/.'],
      ['an empty game id', () => files.getGameFolder('', 'live'), '/B/games//live'],
      ['a category with a drive', () => files.getInstallFolder(gameOf('cvf', 'C:/x'), channelOf()), '/B/C:/x/cvf/live'],
      ['a removed manifest name leading up', () => files.getInstallFilePath(gameOf(), channelOf(), '../../Other'), '/B/games/cvf/live/../../Other'],
      ['a manifest name with a drive', () => files.getInstallFilePath(gameOf(), channelOf(), 'C:/Other'), '/B/games/cvf/live/C:/Other'],
      ['an absolute manifest name', () => files.getInstallFilePath(gameOf(), channelOf(), '/etc/passwd'), '/B/games/cvf/live//etc/passwd'],
      ['a package name with ".."', () => files.getPackageCachePath('x/../../a.zip', 'games', 'cvf', '1.0'), '/B/package-cache/games/cvf/1.0/x/../../a.zip'],
      ['a version of ".."', () => files.getPackageCachePath('a.zip', 'games', 'cvf', '..'), '/B/package-cache/games/cvf/../a.zip'],
      ['a dependency leading up', () => files.getDependencyFolder('..\\..\\x.zip'), '/B/dependencies/..\\..\\x'],
      ['an executable name leading up', () => files.getGameExecutablePath(gameOf(), channelOf(), '../game.exe'), '/B/games/cvf/live/../game.exe'],
    ])('refuses %s before touching the disk', async (_case, run, path) => {
      localStorage.setItem('gameInstallBasePath', '/B');
      await expect(run()).rejects.toThrowError(new Error(`Invalid path provided: ${path}`));
      expect(platform.calls.filter((call) => call.name.startsWith('fs.'))).toEqual([]);
    });

    it('refuses paths.ini values that would lead out of the documents folder', async () => {
      localStorage.setItem('gameInstallBasePath', '/B');
      platform.addFile('/B/games/cvf/live/Data/paths.ini', 'FileBase=..\nFileClient=x\n');
      await expect(files.getDocumentsFolder(gameOf(), channelOf())).rejects.toThrow(/^Invalid path provided: /);
    });
  });

  describe('paths.ini readers', () => {
    beforeEach(() => localStorage.setItem('gameInstallBasePath', '/B'));
    const ini = '/B/games/cvf/live/Data/paths.ini';

    it('reads the same documents folder and registry base with carriage-return line ends', async () => {
      platform.addFile(ini, GamePathsFile.build('cvf', 'live').replaceAll('\n', '\r\n'));
      expect(await files.getDocumentsFolder(gameOf(), channelOf())).toBe(`${DOCS}/Corvane/games/cvf-live`);
      expect(await files.getRegistryBasePath(gameOf(), channelOf())).toBe('Corvane\\games\\cvf-live');
    });

    it.each([
      ['without a FileClient line', 'FileBase=Corvane\nRegBase=Corvane\nRegClient=x\n', 'documents'],
      ['with a RegBase of blanks', 'RegBase=   \nRegClient=x\nFileBase=a\nFileClient=b\n', 'registry'],
    ])('fails on a paths.ini %s', async (_case, text, which) => {
      platform.addFile(ini, text);
      const run =
        which === 'documents'
          ? files.getDocumentsFolder(gameOf(), channelOf())
          : files.getRegistryBasePath(gameOf(), channelOf());
      await expect(run).rejects.toThrowError(new Error('Invalid paths.ini provided'));
    });

    it('passes the read error of a missing paths.ini on', async () => {
      await expect(files.getRegistryBasePath(gameOf(), channelOf())).rejects.toMatch(/No such file or directory/);
    });
  });

  describe('registry', () => {
    beforeEach(() => {
      localStorage.setItem('gameInstallBasePath', '/B');
      platform.commands.set('set_registry_value', () => null);
      platform.commands.set('delete_registry_path', () => null);
    });

    it('writes each value into its subkey below the registry override', async () => {
      const channel = channelOf({ 'registry-override': 'Corvane\\Special' });
      await files.setGameRegistryValue(gameOf(), channel, 'CameraLockedToTurret', 1);
      await files.setGameRegistryValue(gameOf(), channel, 'GameInitInProgress', 0);
      await files.setGameRegistryValue(gameOf(), channel, 'RenderDeviceName', 'Card #1');
      await files.deleteGameRegistry(gameOf(), channel);
      expect(platform.calls.filter((call) => call.name.startsWith('invoke:')).map((call) => call.args)).toEqual([
        { basePath: 'Corvane\\Special\\Options', keyName: 'CameraLockedToTurret', value: 1 },
        { basePath: 'Corvane\\Special\\Debug', keyName: 'GameInitInProgress', value: 0 },
        { basePath: 'Corvane\\Special\\Render', keyName: 'RenderDeviceName', value: 'Card #1' },
        { basePath: 'Corvane\\Special' },
      ]);
    });

    it('falls back to paths.ini for an empty override', async () => {
      platform.addFile('/B/games/cvf/live/Data/paths.ini', GamePathsFile.build('cvf', 'live'));
      await files.setGameRegistryValue(gameOf(), channelOf({ 'registry-override': '' }), 'RenderDeviceWidth', 1920);
      expect(platform.calls.at(-1)?.args).toEqual({
        basePath: 'Corvane\\games\\cvf-live\\Render',
        keyName: 'RenderDeviceWidth',
        value: 1920,
      });
    });

    it('refuses a value name outside the table and writes nothing', async () => {
      const channel = channelOf({ 'registry-override': 'Corvane\\Special' });
      await expect(files.setGameRegistryValue(gameOf(), channel, 'Autorun', 1)).rejects.toThrow('Autorun');
      expect(callsNamed('invoke:')).toHaveLength(0);
    });
  });

  describe('resolutions and engine.cfg', () => {
    const modes = [
      [800, 600],
      [1920, 1080],
      [2560, 1440],
      [3840, 2160],
    ];

    beforeEach(() => {
      localStorage.setItem('gameInstallBasePath', '/B');
      platform.commands.set('get_screen_resolutions', () => modes);
    });

    it.each([
      [undefined, [800, 1920, 2560, 3840]],
      [1080, [800, 1920]],
      ['1080', [800, 1920]],
      [' +1440px', [800, 1920, 2560]],
      [0, [800, 1920, 2560, 3840]],
      ['0', [800, 1920, 2560, 3840]],
    ])('admits by the height limit %j the widths %j', async (limit, widths) => {
      const channel = channelOf(limit === undefined ? {} : { 'render-height-limit': limit });
      expect((await files.getAllowedResolutions(channel)).map((mode) => mode.width)).toEqual(widths);
    });

    it.each([['abc'], ['100']])('admits nothing with the limit %j', async (limit) => {
      await expect(files.getAllowedResolutions(channelOf({ 'render-height-limit': limit }))).rejects.toThrowError(
        new Error('No resolutions supported!'),
      );
    });

    it('takes the monitor size over the height limit, else the largest allowed mode', async () => {
      const channel = channelOf({ 'render-height-limit': 1080 });
      platform.monitor = { name: 'M', size: { width: 3840, height: 2160 }, position: { x: 0, y: 0 }, scaleFactor: 2 };
      expect(await files.getDefaultResolution(channel)).toEqual({ width: 3840, height: 2160 });
      platform.monitor = null;
      expect(await files.getDefaultResolution(channel)).toEqual({ width: 1920, height: 1080 });
    });

    it('asks for the driver name only when the channel has a height limit', async () => {
      platform.commands.set('get_display_device_name', (args) => (args['getDriverOnly'] ? 'Card' : 'Monitor - Card #1'));
      expect(await files.getRenderDeviceName(channelOf())).toBe('Monitor - Card #1');
      expect(await files.getRenderDeviceName(channelOf({ 'render-height-limit': 0 }))).toBe('Card');
    });

    it('creates the documents folder and the default engine.cfg on first read', async () => {
      platform.addFile('/B/games/cvf/live/Data/paths.ini', GamePathsFile.build('cvf', 'live'));
      platform.monitor = { name: 'M', size: { width: 2560, height: 1440 }, position: { x: 0, y: 0 }, scaleFactor: 1 };
      const text = await files.readEngineCfg(gameOf(), channelOf());
      expect(text).toBe('Render : \n{\nWidth = 2560;\nHeight = 1440;\nFullscreenMode = 2;\nDisableVSync = false;\n};\n');
      expect(platform.fileText(`${DOCS}/Corvane/games/cvf-live/engine.cfg`)).toBe(text);

      await files.writeEngineCfg(gameOf(), channelOf(), 'edited');
      expect(await files.readEngineCfg(gameOf(), channelOf())).toBe('edited');
    });
  });

  describe('runCmd', () => {
    const tail = ['&&', 'exit', '%ERRORLEVEL%'];

    it.each([
      [3010, [0, 3010], true],
      [1, [0, 3010], false],
      [null, [0], false],
    ])('waits for exit code %j with success codes %j: isSuccess %s', async (code, successCodes, isSuccess) => {
      platform.shellRunner = () => ({ code, signal: null, stdout: '', stderr: '' });
      expect(await files.runCmd(['/c', '/deps/vc/setup.exe'], successCodes)).toEqual({ isSuccess, code: code ?? -1 });
      expect(platform.calls.at(-1)).toEqual({
        name: 'shell.execute',
        args: { program: 'cmd', args: ['/c', '/deps/vc/setup.exe', ...tail] },
      });
    });

    it('only starts the process when there are no success codes', async () => {
      platform.shellRunner = () => ({ code: 1, signal: null, stdout: '', stderr: '' });
      expect(await files.runCmd(['/c', 'start', '', '/g/game.exe', '-nick a&b'])).toEqual({ isSuccess: true, code: 0 });
      expect(platform.calls.at(-1)).toEqual({
        name: 'shell.spawn',
        args: { program: 'cmd', args: ['/c', 'start', '^"^"', '/g/game.exe', '^"-nick a^&b^"', ...tail] },
      });
    });

    it('keeps operators in a caller argument literal; only the appended words act', async () => {
      await files.runCmd(['/c', 'a&b', 'x|y', '<in>', 'c^d', '50%', 'q"q', ''], [0]);
      const argv = (platform.calls.at(-1)?.args as { args: string[] }).args;
      expect(argv).toEqual(['/c', 'a^&b', 'x^|y', '^<in^>', 'c^^d', '^"50^"%^"^"', 'q\\^"q', '^"^"', ...tail]);
      expect(argv.filter((arg) => arg === '&&')).toHaveLength(1);
    });

    it('fails with the shell error when the process does not start', async () => {
      platform.shellRunner = () => {
        throw 'failed to start cmd: not found';
      };
      await expect(files.runCmd(['/c', 'x'], [0])).rejects.toBe('failed to start cmd: not found');
      await expect(files.runCmd(['/c', 'x'])).rejects.toBe('failed to start cmd: not found');
    });
  });

  describe('moving folders', () => {
    beforeEach(() => {
      platform.addFolder('/c', 1);
      platform.addFolder('/d', 2);
    });

    it('renames file by file on one drive, leaving only empty folders at the source', async () => {
      platform.addFile('/c/src/a.txt', 'a');
      platform.addFile('/c/src/sub/b.txt', 'b');
      platform.addFile('/c/dst/a.txt', 'old');
      const seen: string[] = [];
      await files.moveFolder('/c/src', '/c/dst', (name) => seen.push(name));
      expect(seen).toEqual(['a.txt', 'b.txt']);
      expect(platform.allPaths().filter((path) => path.startsWith('/c/'))).toEqual([
        '/c/dst',
        '/c/dst/a.txt',
        '/c/dst/sub',
        '/c/dst/sub/b.txt',
        '/c/src',
        '/c/src/sub',
      ]);
      expect(platform.fileText('/c/dst/a.txt')).toBe('a');
      expect(callsNamed('fs.copy_file')).toHaveLength(0);
    });

    it('copies across drives and leaves every source file in place', async () => {
      platform.addFile('/c/src/a.txt', 'a');
      platform.addFile('/c/src/sub/b.txt', 'b');
      await files.moveFolder('/c/src', '/d/dst');
      expect(platform.fileText('/d/dst/sub/b.txt')).toBe('b');
      expect(platform.fileText('/c/src/sub/b.txt')).toBe('b');
      expect(callsNamed('fs.rename')).toHaveLength(0);
    });

    it('names the folder it cannot read and the file it cannot move', async () => {
      await expect(files.moveFolder('/c/none', '/d/dst')).rejects.toThrowError(
        new Error("Failed to read folder '/c/none': failed to read folder '/c/none': No such file or directory (os error 2)"),
      );
      platform.addFile('/c/src/sub/a.txt', 'a');
      vi.spyOn(platform.fs, 'copyFile').mockRejectedValueOnce('No space left on device (os error 28)');
      await expect(files.moveFolder('/c/src', '/d/dst')).rejects.toThrowError(
        new Error("Failed to move file 'a.txt': No space left on device (os error 28)"),
      );
    });

    it('counts files only', async () => {
      platform.addFile('/c/t/a', '1');
      platform.addFile('/c/t/x/b', '2');
      platform.addFolder('/c/t/empty');
      expect(await files.countFiles('/c/t')).toBe(2);
      await expect(files.countFiles('/c/none')).rejects.toThrow(/^Failed to count files in '\/c\/none': failed to read folder/);
    });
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
      await files.switchInstallBasePath('/c/A', '/c/B', progress);
      expect(callsNamed('fs.rename').map((call) => call.args)).toEqual([
        { from: '/c/A/games', to: '/c/B/games' },
        { from: '/c/A/package-cache', to: '/c/B/package-cache' },
      ]);
      expect(progress).not.toHaveBeenCalled();
      expect(platform.fileText('/c/B/games/cvf/live/g2')).toBe('g2');
      expect(platform.allPaths().filter((path) => path.startsWith('/c/A/'))).toEqual([]);
    });

    it('stands the empty text for the default folder and creates a new base that does not exist yet', async () => {
      fill(LOCAL, 1, 0, 1);
      await files.switchInstallBasePath('', '/home/user/games-new', vi.fn());
      expect(platform.fileText('/home/user/games-new/games/cvf/live/g0')).toBe('g0');
      await files.switchInstallBasePath('/home/user/games-new', '', vi.fn());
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
      await files.switchInstallBasePath(from, to, vi.fn());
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
      await files.switchInstallBasePath('/c/A', '/d/B', progress);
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
      await expect(files.switchInstallBasePath('/c/A', '/d/B', vi.fn())).rejects.toThrow(/^Failed to move file 'c0': /);
      expect(platform.fileText('/d/B/games/cvf/live/g1')).toBe('g1');
      expect(platform.allPaths()).not.toContain('/c/A/games');
      expect(platform.fileText('/c/A/package-cache/c0')).toBe('c0');
    });

    it('refuses a new base inside the old games folder, which removing the old tree would delete', async () => {
      fill('/c/A', 1, 0, 1);
      await expect(files.switchInstallBasePath('/c/A', '/c/A/games/new', vi.fn())).rejects.toThrowError(
        new Error('Invalid path provided: /c/A/games/new'),
      );
      expect(platform.fileText('/c/A/games/cvf/live/g0')).toBe('g0');
    });
  });

  describe('package cache', () => {
    beforeEach(() => localStorage.setItem('gameInstallBasePath', '/B'));

    it('measures and clears the package cache of the stored base folder', async () => {
      platform.commands.set('get_folder_size', (args) => (args['path'] === '/B/package-cache' ? 1536 : -1));
      expect(await files.getPackageCacheSize()).toBe(1536);
      platform.addFile('/B/package-cache/games/cvf/1.0/a.zip', 'zip');
      platform.addFile('/B/games/cvf/live/game.exe', 'MZ');
      await files.clearPackageCache();
      expect(platform.allPaths().filter((path) => path.startsWith('/B/'))).toEqual([
        '/B/games',
        '/B/games/cvf',
        '/B/games/cvf/live',
        '/B/games/cvf/live/game.exe',
      ]);
      await files.clearPackageCache(); // nothing left: no failure
    });
  });

  describe('writability and removal', () => {
    it('probes a folder with a file of its own and leaves nothing behind', async () => {
      platform.addFile('/c/x/temp.txt', 'the user’s');
      expect(await files.isFolderWritable('/c/x')).toBe(true);
      await new Promise((resolve) => setTimeout(resolve));
      expect(platform.allPaths().filter((path) => path.startsWith('/c/x/'))).toEqual(['/c/x/temp.txt']);
      expect(platform.fileText('/c/x/temp.txt')).toBe('the user’s');
    });

    it('creates a missing folder, and answers false when the write fails', async () => {
      expect(await files.isFolderWritable('/c/new/folder')).toBe(true);
      expect(platform.allPaths()).toContain('/c/new/folder');
      platform.addFile('/c/file', 'not a folder');
      expect(await files.isFolderWritable('/c/file')).toBe(false);
    });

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
      await expect(files.removeInstallFolder(gameOf(), channelOf({ importPath }))).rejects.toThrowError(
        new Error(`Invalid path provided: ${folder}`),
      );
      expect(platform.fileText(importPath)).toBe('MZ');
    });

    describe('with the games\' world apart from the user\'s own folders', () => {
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
        await expect(files.removeInstallFolder(gameOf(), channelOf({ importPath }))).rejects.toThrowError(
          new Error(`Invalid path provided: ${folder}`),
        );
        expect(platform.fileText(importPath)).toBe('MZ');
      });

      it('removes a game folder below a drive root', async () => {
        platform.addFile(`${PREFIX}/drive_c/Games/Outrider/game.exe`, 'MZ');
        await files.removeInstallFolder(gameOf(), channelOf({ importPath: `${PREFIX}/drive_c/Games/Outrider/game.exe` }));
        expect(platform.allPaths()).not.toContain(`${PREFIX}/drive_c/Games/Outrider`);
        expect(platform.allPaths()).toContain(`${PREFIX}/drive_c/Games`);
      });
    });

    it('removes an install folder of its own', async () => {
      localStorage.setItem('gameInstallBasePath', '/B');
      platform.addFile('/B/games/cvf/live/game.exe', 'MZ');
      platform.addFile('/mnt/old/Game/game.exe', 'MZ');
      await files.removeInstallFolder(gameOf(), channelOf());
      await files.removeInstallFolder(gameOf(), channelOf({ importPath: '/mnt/old/Game/game.exe' }));
      expect(platform.allPaths()).not.toContain('/B/games/cvf/live');
      expect(platform.allPaths()).not.toContain('/mnt/old/Game');
      expect(platform.allPaths()).toContain('/B/games/cvf');
    });

    it('checks file sizes exactly and fails for a missing file', async () => {
      platform.addFile('/c/f', '12345');
      expect(await files.hasFileSize('/c/f', 5)).toBe(true);
      expect(await files.hasFileSize('/c/f', 4)).toBe(false);
      await expect(files.hasFileSize('/c/none', 0)).rejects.toMatch(/No such file/);
    });
  });

  describe('opening and dialogs', () => {
    it.each([
      ['https://example.test/news/1', true],
      ['http://example.test', true],
      ['/home/user/Documents/Corvane', true],
      ['C:\\Games', true],
      ['file:///etc/passwd', false],
      ['javascript:alert(1)', false],
      ['ms-settings:display', false],
    ])('openPath(%j) opens: %s', (address, opened) => {
      vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      files.openPath(address);
      expect(platform.opened).toEqual(opened ? [address] : []);
    });

    it('opens an existing folder and refuses a missing one', async () => {
      platform.addFolder('/c/shots');
      await files.openExistingFolder('/c/shots');
      await expect(files.openExistingFolder('/c/none')).rejects.toThrowError(new Error('Invalid path provided: /c/none'));
      expect(platform.opened).toEqual(['/c/shots']);
    });

    it('answers the chosen path, or the empty text when cancelled', async () => {
      platform.dialogAnswers.push('/c/x/game.exe', null, '/c/folder');
      expect(await files.openExecutableDialog()).toBe('/c/x/game.exe');
      expect(await files.openFolderDialog()).toBe('');
      expect(await files.openFolderDialog()).toBe('/c/folder');
      expect(callsNamed('dialog.open').map((call) => call.args)).toEqual([
        { directory: false, multiple: false, filters: [{ name: 'game.exe', extensions: ['exe'] }] },
        { directory: true, multiple: false },
        { directory: true, multiple: false },
      ]);
    });
  });

  describe('commands and files of an install', () => {
    beforeEach(() => localStorage.setItem('gameInstallBasePath', '/B'));

    it('passes the command arguments under their names', async () => {
      platform.commands.set('get_file_checksum', (args) => `sum of ${args['filePath']}`);
      platform.commands.set('ping_server', (args) => (args['ip'] === '127.0.0.1' ? 12 : -1));
      expect(await files.computeFileChecksum('/c/a')).toBe('sum of /c/a');
      expect(await files.pingServerAddress('127.0.0.1')).toBe(12);
      platform.commands.set('get_folder_size', () => {
        throw 'Permission denied (os error 13)';
      });
      await expect(files.measureFolder('/c')).rejects.toBe('Permission denied (os error 13)');
    });

    it('finds the game executables in listing order', async () => {
      for (const name of ['game.exe', 'readme.txt', 'Game750.exe', 'GAME.EXE', 'game_750.exe', 'gamex.exe', 'game1500.exe']) {
        platform.addFile(`/B/games/cvf/live/${name}`, 'x');
      }
      expect(await files.findGameExecutables(gameOf(), channelOf())).toEqual(['game.exe', 'Game750.exe', 'game1500.exe']);
    });

    it('reads a cached manifest and refuses one that is not XML', async () => {
      platform.addFile('/B/package-cache/games/cvf/1.1/manifest.xml', '<Manifest type="Full" version="1.1"><File name="a"/></Manifest>');
      const manifest = await files.readManifest(gameOf(), '1.1');
      expect(manifest.documentElement.getAttribute('type')).toBe('Full');
      platform.addFile('/B/package-cache/games/cvf/1.2/manifest.xml', '<Manifest type="Full"');
      await expect(files.readManifest(gameOf(), '1.2')).rejects.toThrow('1.2');
    });

    it('reads packageinfo.json, splitting the arguments at every blank', async () => {
      platform.addFile(
        '/B/dependencies/vc/packageinfo.json',
        JSON.stringify({ command: 'bin/setup.exe', arguments: '/quiet  /norestart', 'success-codes': [0, 3010] }),
      );
      expect(await files.readDependencyInfo('/B/dependencies/vc')).toEqual({
        fullPath: '/B/dependencies/vc/bin/setup.exe',
        args: ['/quiet', '', '/norestart'],
        successCodes: [0, 3010],
        executableName: 'bin/setup.exe',
      });
    });

    it.each([
      ['no arguments', { command: 'setup.exe' }, /"arguments"/],
      ['not JSON', '{', /JSON|Expected|Unexpected/],
      ['an installer outside its folder', { command: '../../evil.exe', arguments: '' }, /^Invalid path provided: /],
    ])('refuses a packageinfo.json with %s', async (_case, content, message) => {
      platform.addFile('/B/dependencies/x/packageinfo.json', typeof content === 'string' ? content : JSON.stringify(content));
      await expect(files.readDependencyInfo('/B/dependencies/x')).rejects.toThrow(message);
    });

    it('answers an empty "arguments" as one empty argument and no success codes', async () => {
      platform.addFile('/B/dependencies/x/packageinfo.json', JSON.stringify({ command: 'x.exe', arguments: '' }));
      const info = await files.readDependencyInfo('/B/dependencies/x');
      expect(info.args).toEqual(['']);
      expect(info.successCodes).toEqual([]);
    });
  });
});
