import { TestBed } from '@angular/core/testing';
import { lastValueFrom } from 'rxjs';

import { errorText } from '../../frame/shared/error-text';
import { ApplicationRecord, ChannelRecord } from '../../services/catalogue-records';
import { PLATFORM } from '../../services/platform';
import { StoreService } from '../../services/store.service';
import { StorageKey } from '../../services/storage-keys';
import { GamePathsFile } from '../game-paths-file';
import { FinishInstallService } from './finish-install.service';
import { DEPENDENCIES, DOCUMENTS, FakeInstallHost, fixtureGame, INSTALL, TEMP } from './pipeline-host.fake';

const ENGINE_CFG = 'Render : \n{\nWidth = 1920;\nHeight = 1080;\nFullscreenMode = 2;\nDisableVSync = false;\n};\n';
const REGISTRY = 'Corvane\\games\\fx-live';

describe('FinishInstallService', () => {
  let host: FakeInstallHost;
  let store: StoreService;
  let service: FinishInstallService;

  beforeEach(() => {
    localStorage.clear();
    host = new FakeInstallHost();
    TestBed.configureTestingModule({ providers: [{ provide: PLATFORM, useValue: host.platform }] });
    store = TestBed.inject(StoreService);
    service = TestBed.inject(FinishInstallService);
  });

  /** The channel as the store holds it once the catalogue is loaded. */
  function prepare(channel: ChannelRecord): { game: ApplicationRecord; channel: ChannelRecord } {
    store.setGames([fixtureGame(channel)]);
    const game = store.games()[0];
    return { game, channel: game.channels[0] };
  }

  async function finish(
    target: { game: ApplicationRecord; channel: ChannelRecord },
    removed: string[],
    isUpdate: boolean,
  ): Promise<string | null> {
    try {
      await lastValueFrom(service.finishInstall(target.game, target.channel, removed, isUpdate), { defaultValue: undefined });
      return null;
    } catch (failure) {
      return errorText(failure);
    }
  }

  function installedVersion(): string | undefined {
    return store.games()[0].channels[0].installedVersion;
  }

  it('finishes a new install: files moved, removed files deleted, game files and registry written, version recorded', async () => {
    const target = prepare({ id: 'live', name: 'Live', 'current-version': '1.1' });
    host.platform.addFile(`${INSTALL}/game.exe`, 'old exe');
    host.platform.addFile(`${INSTALL}/Maps/a.map`, 'map');
    host.platform.addFile(`${TEMP}/game.exe`, 'new exe');
    host.platform.addFile(`${TEMP}/Data/terrain.mix`, 'mix');
    host.platform.addFile(`${DEPENDENCIES}/tools/setup.exe`, 'MZ');

    expect(await finish(target, ['Maps', 'Data/gone.txt'], false)).toBeNull();

    expect(host.platform.allPaths().filter((path) => path.startsWith(INSTALL))).toEqual([
      INSTALL,
      `${INSTALL}/Data`,
      `${INSTALL}/Data/paths.ini`,
      `${INSTALL}/Data/terrain.mix`,
      `${INSTALL}/game.exe`,
    ]);
    expect(host.platform.fileText(`${INSTALL}/game.exe`)).toBe('new exe');
    expect(host.platform.fileText(`${INSTALL}/Data/paths.ini`)).toBe(GamePathsFile.build('fx', 'live'));
    expect(host.platform.allPaths()).toContain(`${DOCUMENTS}/Screenshots`);
    expect(host.platform.fileText(`${DOCUMENTS}/engine.cfg`)).toBe(ENGINE_CFG);
    expect(host.registry).toEqual([
      `${REGISTRY}\\Options\\CameraLockedToTurret=1`,
      `${REGISTRY}\\Options\\DefaultToFirstPerson=0`,
      `${REGISTRY}\\Debug\\GameInitInProgress=0`,
      `${REGISTRY}\\Render\\RenderDeviceName=Fake Display #1`,
      `${REGISTRY}\\Render\\RenderDeviceWidth=1920`,
      `${REGISTRY}\\Render\\RenderDeviceHeight=1080`,
      `${REGISTRY}\\Render\\RenderDeviceWindowed=0`,
      `${REGISTRY}\\Render\\RenderDeviceForceVSync=1`,
    ]);
    expect(host.platform.allPaths().some((path) => path.startsWith(DEPENDENCIES))).toBe(false);
    expect(installedVersion()).toBe('1.1');
    expect(JSON.parse(localStorage.getItem(StorageKey.installedGames)!)).toEqual([
      expect.objectContaining({ gameId: 'fx', channelId: 'live', version: '1.1' }),
    ]);
  });

  it('leaves engine.cfg and the registry alone on an update', async () => {
    const target = prepare({ id: 'live', name: 'Live', 'current-version': '1.2', installedVersion: '1.1' });
    host.platform.addFile(`${INSTALL}/Data/paths.ini`, 'stale');
    host.platform.addFile(`${DOCUMENTS}/engine.cfg`, 'edited by the user');

    expect(await finish(target, [], true)).toBeNull();

    expect(host.platform.fileText(`${INSTALL}/Data/paths.ini`)).toBe(GamePathsFile.build('fx', 'live'));
    expect(host.platform.fileText(`${DOCUMENTS}/engine.cfg`)).toBe('edited by the user');
    expect(host.registry).toEqual([]);
    expect(installedVersion()).toBe('1.2');
  });

  it('keeps the documents of a game that uses its install folder there, without a Screenshots folder', async () => {
    const target = prepare({ id: 'live', name: 'Live', 'current-version': '1.1', usesOtrFolder: 'true' });

    expect(await finish(target, [], false)).toBeNull();

    expect(host.platform.fileText(`${INSTALL}/engine.cfg`)).toBe(ENGINE_CFG);
    expect(host.platform.allPaths().some((path) => path.endsWith('Screenshots'))).toBe(false);
    expect(host.platform.fileText(`${INSTALL}/Data/paths.ini`)).toContain('UseOtrFolder=true\n');
  });

  it('finishes an imported channel inside the folder of its executable and keeps its path', async () => {
    const target = prepare({ id: 'live', name: 'Live', 'current-version': '1.2', importPath: '/games/Old/game.exe' });
    host.platform.addFile('/games/Old/Temp/readme.txt', 'new');

    expect(await finish(target, [], true)).toBeNull();

    expect(host.platform.fileText('/games/Old/readme.txt')).toBe('new');
    expect(host.platform.fileText('/games/Old/Data/paths.ini')).toBe(GamePathsFile.build('fx', 'live'));
    expect(store.games()[0].channels[0].importPath).toBe('/games/Old/game.exe');
  });

  it.each([
    {
      case: 'a registry value refused',
      arrange: (h: FakeInstallHost) => (h.failingRegistryValue = 'RenderDeviceWidth'),
      failure:
        'Error: Failed to create registry settings: Failed to set registry value: Access is denied. (os error 5)',
      engineCfg: ENGINE_CFG,
      registry: 4,
    },
    {
      case: 'no display mode for engine.cfg',
      arrange: (h: FakeInstallHost) => {
        h.platform.monitor = null;
        h.platform.commands.set('get_screen_resolutions', () => []);
      },
      failure: 'Error: Failed to create engine.cfg: Error: No resolutions supported!',
      engineCfg: undefined,
      registry: 0,
    },
  ])('stops at $case, keeps what was written before and records no version', async ({ arrange, failure, engineCfg, registry }) => {
    const target = prepare({ id: 'live', name: 'Live', 'current-version': '1.1' });
    arrange(host);
    host.platform.addFile(`${DEPENDENCIES}/tools/setup.exe`, 'MZ');

    expect(await finish(target, [], false)).toBe(failure);

    expect(host.platform.fileText(`${INSTALL}/Data/paths.ini`)).toBeDefined();
    expect(host.platform.fileText(`${DOCUMENTS}/engine.cfg`)).toBe(engineCfg);
    expect(host.registry).toHaveLength(registry);
    expect(host.platform.fileText(`${DEPENDENCIES}/tools/setup.exe`)).toBe('MZ');
    expect(installedVersion()).toBeUndefined();
  });

  it('refuses a removed name that leads out of the install folder and deletes nothing', async () => {
    const target = prepare({ id: 'live', name: 'Live', 'current-version': '1.1' });
    host.platform.addFile(`${INSTALL}/../Other/keep.txt`, 'keep');

    expect(await finish(target, ['../Other'], false)).toBe(
      `Error: Failed to remove files: Error: Invalid path provided: ${INSTALL}/../Other`,
    );
    expect(host.platform.fileText(`${INSTALL}/../Other/keep.txt`)).toBe('keep');
    expect(installedVersion()).toBeUndefined();
  });

  it('reports a Temp that cannot be read as a failed move and leaves the version unrecorded', async () => {
    const target = prepare({ id: 'live', name: 'Live', 'current-version': '1.1' });
    host.platform.addFile(TEMP, 'not a folder');

    expect(await finish(target, [], false)).toBe(
      `Error: Failed to move temp folder content: Error: Failed to read folder '${TEMP}': ` +
        `failed to read folder '${TEMP}': Not a directory (os error 20)`,
    );
    expect(host.platform.fileText(`${INSTALL}/Data/paths.ini`)).toBeUndefined();
    expect(installedVersion()).toBeUndefined();
  });
});
