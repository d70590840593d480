import { TestBed } from '@angular/core/testing';
import { firstValueFrom } from 'rxjs';

import { GameConfigService } from '../../install/game-files/game-config.service';
import { GamePathsFile } from '../../install/game-files/game-paths-file';
import { channelOf, gameOf } from '../../services/catalogue-records.testing';
import { PLATFORM } from '../../services/platform';
import { FakePlatform } from '../../services/platform.fake';
import { EngineCfgEditor } from './engine-cfg-editor';

const GAME = gameOf('vale', { name: 'Vale', type: 'crv-game' });
const CHANNEL = channelOf({ installedVersion: '1.0.0.0' });
const CFG = '/home/user/Documents/Corvane/games/vale-live/engine.cfg';

describe('EngineCfgEditor', () => {
  let platform: FakePlatform;
  let files: GameConfigService;

  beforeEach(() => {
    localStorage.clear();
    localStorage.setItem('gameInstallBasePath', '/B');
    platform = new FakePlatform();
    TestBed.configureTestingModule({ providers: [{ provide: PLATFORM, useValue: platform }] });
    files = TestBed.inject(GameConfigService);
  });

  function editorWith(config: string): EngineCfgEditor {
    const editor = new EngineCfgEditor(GAME, CHANNEL, files);
    editor.config = config;
    return editor;
  }

  describe('getParam', () => {
    it.each([
      ['Width = 1920;', 'Width', 1920],
      ['Width=1920;', 'Width', 1920],
      ['Width = 1920px;', 'Width', 1920],
      ['Width = +1920;', 'Width', 1920],
      ['Width = -5;', 'Width', -5],
      ['Width = px1920;', 'Width', undefined],
      ['Width = ;', 'Width', undefined],
      ['Width 1920;', 'Width', undefined],
      ['Width = 1920', 'Width', undefined],
      ['Width\n=\n  1600\n;', 'Width', 1600],
      ['Width = 1280;\nWidth = 1920;', 'Width', 1280],
      ['MaxWidth = 5;\nWidth = 1280;', 'Width', 1280],
      ['Max_Width = 5;', 'Width', undefined],
      ['Height = 1080;', 'Height', 1080],
      ['FullscreenMode = 0;', 'FullscreenMode', 0],
      ['FullscreenMode = 1;', 'FullscreenMode', 1],
      ['FullscreenMode = 2;', 'FullscreenMode', 2],
      ['FullscreenMode = 3;', 'FullscreenMode', undefined],
      ['FullscreenMode = -1;', 'FullscreenMode', undefined],
      ['FullscreenMode = windowed;', 'FullscreenMode', undefined],
      ['DisableVSync = true;', 'DisableVSync', true],
      ['DisableVSync =  true \n;', 'DisableVSync', true],
      ['DisableVSync = false;', 'DisableVSync', false],
      ['DisableVSync = TRUE;', 'DisableVSync', false],
      ['DisableVSync = 1;', 'DisableVSync', false],
      ['', 'DisableVSync', undefined],
      ['Gamma = 2;', 'Gamma', undefined],
    ])('reads %j as %s = %j', (config, name, expected) => {
      expect(editorWith(config).getParam(name as 'Width')).toBe(expected);
    });
  });

  describe('modify', () => {
    it.each([
      ['Width = 1280;', 'Width', 1024, 'Width = 1024;'],
      ['Width=1280;', 'Width', 1024, 'Width=1024;'],
      ['Width \t=  1280 ;', 'Width', 1024, 'Width \t=  1024;'],
      ['Width =\n1280\n;\nHeight = 1;', 'Width', 1920, 'Width =\n1920;\nHeight = 1;'],
      ['DisableVSync = TRUE;', 'DisableVSync', false, 'DisableVSync = false;'],
      ['DisableVSync = false;', 'DisableVSync', true, 'DisableVSync = true;'],
      ['FullscreenMode = 3;', 'FullscreenMode', 0, 'FullscreenMode = 0;'],
      ['MaxWidth = 5;\nWidth = 1280;', 'Width', 800, 'MaxWidth = 5;\nWidth = 800;'],
      ['Width = 1280;', 'Height', 768, 'Width = 1280;'],
      ['Width = $1;', 'Width', 640, 'Width = 640;'],
    ])('changes %j with %s = %j into %j', (config, name, value, expected) => {
      expect(editorWith(config).modify({ name: name as 'Width', value: value as number }).config).toBe(expected);
    });

    it('chains its calls and leaves everything else of the file as it was', () => {
      const config =
        '// tuned by hand\r\nRender : \r\n{\r\n  Width = 1280;\r\n  Height = 720;\r\n  Gamma = 1.2;\r\n' +
        '  FullscreenMode = 2;\r\n  DisableVSync = false;\r\n};\r\nAudio : { Volume = 80; };\r\n';
      const editor = editorWith(config);
      expect(
        editor
          .modify({ name: 'Width', value: 2560 })
          .modify({ name: 'Height', value: 1440 })
          .modify({ name: 'FullscreenMode', value: 1 })
          .modify({ name: 'DisableVSync', value: true }),
      ).toBe(editor);
      expect(editor.config).toBe(
        config
          .replace('1280', '2560')
          .replace('720', '1440')
          .replace('FullscreenMode = 2', 'FullscreenMode = 1')
          .replace('DisableVSync = false', 'DisableVSync = true'),
      );
    });
  });

  describe('reading and writing the file', () => {
    it('writes the default file when there is none, then reads it', async () => {
      platform.addFile('/B/games/vale/live/Data/paths.ini', GamePathsFile.build('vale', 'live'));
      platform.monitor = { name: 'M', size: { width: 2560, height: 1440 }, position: { x: 0, y: 0 }, scaleFactor: 1 };
      const editor = new EngineCfgEditor(GAME, CHANNEL, files);
      expect(editor.config).toBe('');
      expect(await firstValueFrom(editor.init())).toBe(editor);
      expect(platform.fileText(CFG)).toBe(editor.config);
      expect([editor.getParam('Width'), editor.getParam('Height'), editor.getParam('FullscreenMode')]).toEqual([2560, 1440, 2]);
      expect(editor.getParam('DisableVSync')).toBe(false);
    });

    it('saves the edited text as engine.cfg', async () => {
      platform.addFile('/B/games/vale/live/Data/paths.ini', GamePathsFile.build('vale', 'live'));
      platform.addFile(CFG, 'Width = 1;\n');
      const editor = new EngineCfgEditor(GAME, CHANNEL, files);
      await firstValueFrom(editor.init());
      await firstValueFrom(editor.modify({ name: 'Width', value: 1600 }).save(), { defaultValue: undefined });
      expect(platform.fileText(CFG)).toBe('Width = 1600;\n');
    });

    it.each([
      ['paths.ini names no documents folder', 'RegBase=Corvane\n', 'Error: Invalid paths.ini provided'],
      ['paths.ini is missing', null, "failed to open file '/B/games/vale/live/Data/paths.ini': No such file or directory (os error 2)"],
    ])('fails with the cause when %s', async (_case, pathsIni, cause) => {
      if (pathsIni !== null) platform.addFile('/B/games/vale/live/Data/paths.ini', pathsIni);
      const editor = new EngineCfgEditor(GAME, CHANNEL, files);
      await expect(firstValueFrom(editor.init())).rejects.toThrowError(new Error(`Failed to read engine config file: ${cause}`));
      expect(editor.config).toBe('');
    });
  });
});
