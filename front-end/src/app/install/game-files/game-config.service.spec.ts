import { TestBed } from '@angular/core/testing';

import { channelOf, gameOf } from '../../services/catalogue-records.testing';
import { FakePlatform } from '../../services/platform.fake';
import { GameConfigService } from './game-config.service';
import { DOCS, setUpGameFiles } from './game-files.testing';
import { GamePathsFile } from './game-paths-file';
import { GamePathsService } from './game-paths.service';

describe('GameConfigService', () => {
  let platform: FakePlatform;
  let gameConfig: GameConfigService;
  let paths: GamePathsService;

  beforeEach(() => {
    platform = setUpGameFiles();
    gameConfig = TestBed.inject(GameConfigService);
    paths = TestBed.inject(GamePathsService);
  });

  describe('paths.ini readers', () => {
    beforeEach(() => localStorage.setItem('gameInstallBasePath', '/B'));
    const ini = '/B/games/cvf/live/Data/paths.ini';

    it('reads the same documents folder and registry base with carriage-return line ends', async () => {
      platform.addFile(ini, GamePathsFile.build('cvf', 'live').replaceAll('\n', '\r\n'));
      expect(await paths.getDocumentsFolder(gameOf(), channelOf())).toBe(`${DOCS}/Corvane/games/cvf-live`);
      expect(await gameConfig.getRegistryBasePath(gameOf(), channelOf())).toBe('Corvane\\games\\cvf-live');
    });

    it.each([
      ['without a FileClient line', 'FileBase=Corvane\nRegBase=Corvane\nRegClient=x\n', 'documents'],
      ['with a RegBase of blanks', 'RegBase=   \nRegClient=x\nFileBase=a\nFileClient=b\n', 'registry'],
    ])('fails on a paths.ini %s', async (_case, text, which) => {
      platform.addFile(ini, text);
      const run =
        which === 'documents' ? paths.getDocumentsFolder(gameOf(), channelOf()) : gameConfig.getRegistryBasePath(gameOf(), channelOf());
      await expect(run).rejects.toThrowError(new Error('Invalid paths.ini provided'));
    });

    it('passes the read error of a missing paths.ini on', async () => {
      await expect(gameConfig.getRegistryBasePath(gameOf(), channelOf())).rejects.toMatch(/No such file or directory/);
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
      await gameConfig.setGameRegistryValue(gameOf(), channel, 'CameraLockedToTurret', 1);
      await gameConfig.setGameRegistryValue(gameOf(), channel, 'GameInitInProgress', 0);
      await gameConfig.setGameRegistryValue(gameOf(), channel, 'RenderDeviceName', 'Card #1');
      await gameConfig.deleteGameRegistry(gameOf(), channel);
      expect(platform.callsNamed('invoke:').map((call) => call.args)).toEqual([
        { basePath: 'Corvane\\Special\\Options', keyName: 'CameraLockedToTurret', value: 1 },
        { basePath: 'Corvane\\Special\\Debug', keyName: 'GameInitInProgress', value: 0 },
        { basePath: 'Corvane\\Special\\Render', keyName: 'RenderDeviceName', value: 'Card #1' },
        { basePath: 'Corvane\\Special' },
      ]);
    });

    it('falls back to paths.ini for an empty override', async () => {
      platform.addFile('/B/games/cvf/live/Data/paths.ini', GamePathsFile.build('cvf', 'live'));
      await gameConfig.setGameRegistryValue(gameOf(), channelOf({ 'registry-override': '' }), 'RenderDeviceWidth', 1920);
      expect(platform.calls.at(-1)?.args).toEqual({
        basePath: 'Corvane\\games\\cvf-live\\Render',
        keyName: 'RenderDeviceWidth',
        value: 1920,
      });
    });

    it('refuses a value name outside the table and writes nothing', async () => {
      const channel = channelOf({ 'registry-override': 'Corvane\\Special' });
      await expect(gameConfig.setGameRegistryValue(gameOf(), channel, 'Autorun', 1)).rejects.toThrow('Autorun');
      expect(platform.callsNamed('invoke:')).toHaveLength(0);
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
      expect((await gameConfig.getAllowedResolutions(channel)).map((mode) => mode.width)).toEqual(widths);
    });

    it.each([['abc'], ['100']])('admits nothing with the limit %j', async (limit) => {
      await expect(gameConfig.getAllowedResolutions(channelOf({ 'render-height-limit': limit }))).rejects.toThrowError(
        new Error('No resolutions supported!'),
      );
    });

    it('takes the monitor size over the height limit, else the largest allowed mode', async () => {
      const channel = channelOf({ 'render-height-limit': 1080 });
      platform.monitor = { name: 'M', size: { width: 3840, height: 2160 }, position: { x: 0, y: 0 }, scaleFactor: 2 };
      expect(await gameConfig.getDefaultResolution(channel)).toEqual({ width: 3840, height: 2160 });
      platform.monitor = null;
      expect(await gameConfig.getDefaultResolution(channel)).toEqual({ width: 1920, height: 1080 });
    });

    it('asks for the driver name only when the channel has a height limit', async () => {
      platform.commands.set('get_display_device_name', (args) => (args['getDriverOnly'] ? 'Card' : 'Monitor - Card #1'));
      expect(await gameConfig.getRenderDeviceName(channelOf())).toBe('Monitor - Card #1');
      expect(await gameConfig.getRenderDeviceName(channelOf({ 'render-height-limit': 0 }))).toBe('Card');
    });

    it('creates the documents folder and the default engine.cfg on first read', async () => {
      platform.addFile('/B/games/cvf/live/Data/paths.ini', GamePathsFile.build('cvf', 'live'));
      platform.monitor = { name: 'M', size: { width: 2560, height: 1440 }, position: { x: 0, y: 0 }, scaleFactor: 1 };
      const text = await gameConfig.readEngineCfg(gameOf(), channelOf());
      expect(text).toBe('Render : \n{\nWidth = 2560;\nHeight = 1440;\nFullscreenMode = 2;\nDisableVSync = false;\n};\n');
      expect(platform.fileText(`${DOCS}/Corvane/games/cvf-live/engine.cfg`)).toBe(text);

      await gameConfig.writeEngineCfg(gameOf(), channelOf(), 'edited');
      expect(await gameConfig.readEngineCfg(gameOf(), channelOf())).toBe('edited');
    });
  });
});
