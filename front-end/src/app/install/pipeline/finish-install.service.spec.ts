import { TestBed } from '@angular/core/testing';
import { lastValueFrom } from 'rxjs';

import { errorText } from '../../frame/shared/error-text';
import { ApplicationRecord, ChannelRecord } from '../../services/catalogue-records';
import { PLATFORM } from '../../services/platform';
import { refuseInstalledRecord } from '../../services/record-faults.testing';
import { StorageKey } from '../../services/storage-keys';
import { StoreService } from '../../services/store.service';
import { GamePathsFile } from '../game-files/game-paths-file';
import sharedNames from '../../../../../tests/os/data/temporary_names.json';
import { FinishInstallService, isTemporaryOfOurs } from './finish-install.service';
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

  it('never moves a temporary of ours that a killed run left in Temp into the game', async () => {
    const target = prepare({ id: 'live', name: 'Live', 'current-version': '1.1' });
    host.platform.addFile(`${TEMP}/game.exe`, 'new exe');
    host.platform.addFile(`${TEMP}/.corvane-unpack-Ab12Cd/game.exe`, 'half unpacked');
    host.platform.addFile(`${TEMP}/.corvane-unpack-Ab12Cd/Data/terrain.mix`, 'half unpacked');
    host.platform.addFile(`${TEMP}/Data/terrain.mix`, 'mix');
    host.platform.addFile(`${TEMP}/Data/.corvane-0a1b2c3d4e5f.tmp`, 'half patched');
    host.platform.addFile(`${TEMP}/.corvane-zzzzzzzzzzzz.tmp`, 'half saved');
    host.platform.addFile(`${TEMP}/Data/.hidden-but-the-games.ini`, 'a file of the game');

    expect(await finish(target, [], false)).toBeNull();

    expect(host.platform.allPaths().filter((path) => path.startsWith(INSTALL))).toEqual([
      INSTALL,
      `${INSTALL}/Data`,
      `${INSTALL}/Data/.hidden-but-the-games.ini`,
      `${INSTALL}/Data/paths.ini`,
      `${INSTALL}/Data/terrain.mix`,
      `${INSTALL}/game.exe`,
    ]);
    expect(host.platform.fileText(`${INSTALL}/game.exe`)).toBe('new exe');
    expect(installedVersion()).toBe('1.1');
  });

  it('takes for a temporary of ours exactly the names in the table shared with the host', () => {
    expect(sharedNames.cases.length).toBeGreaterThan(0);
    for (const { name, ours } of sharedNames.cases) expect([name, isTemporaryOfOurs(name)]).toEqual([name, ours]);
  });

  it.each([
    ['a new install', false],
    ['an update', true],
  ])('keeps in %s every file and folder of the game whose name only looks like one of ours', async (_what, isUpdate) => {
    const target = prepare({ id: 'live', name: 'Live', 'current-version': '1.1' });
    if (isUpdate) host.platform.addFile(`${INSTALL}/game.exe`, 'old exe');
    // Names that differ only in letter case are one file in the games' world: one of each.
    const lookAlikes = [
      ...new Map(sharedNames.cases.filter((c) => !c.ours && !c.name.includes('/')).map((c) => [c.name.toLowerCase(), c.name])).values(),
    ];
    const ours = sharedNames.cases.filter((c) => c.ours).map((c) => c.name);
    host.platform.addFile(`${TEMP}/game.exe`, 'new exe');
    for (const name of lookAlikes) host.platform.addFile(`${TEMP}/${name}`, `the game's ${name}`);
    host.platform.addFile(`${TEMP}/.corvane-mine/notes.txt`, 'in a folder of the game');
    for (const name of ours) host.platform.addFile(`${TEMP}/Data/${name}`, 'left by a killed run');

    expect(await finish(target, [], isUpdate)).toBeNull();

    for (const name of lookAlikes) expect(host.platform.fileText(`${INSTALL}/${name}`)).toBe(`the game's ${name}`);
    expect(host.platform.fileText(`${INSTALL}/.corvane-mine/notes.txt`)).toBe('in a folder of the game');
    for (const name of ours) expect(host.platform.allPaths()).not.toContain(`${INSTALL}/Data/${name}`);
    expect(installedVersion()).toBe('1.1');
  });

  describe('the record of the finished install', () => {
    afterEach(() => vi.restoreAllMocks());

    /** Local storage as a crash would leave it: without the writes made since `snapshot`. */
    function loseWritesSince(snapshot: Record<string, string>): void {
      localStorage.clear();
      for (const [key, value] of Object.entries(snapshot)) localStorage.setItem(key, value);
    }

    async function restart(): Promise<StoreService> {
      TestBed.resetTestingModule();
      TestBed.configureTestingModule({ providers: [{ provide: PLATFORM, useValue: host.platform }] });
      const next = TestBed.inject(StoreService);
      await next.ready;
      next.setGames([fixtureGame({ id: 'live', name: 'Live', 'current-version': '1.1' })]);
      return next;
    }

    it("survives a crash that loses local storage's last writes once success is reported", async () => {
      store.setGames([fixtureGame({ id: 'live', name: 'Live', 'current-version': '1.0' })]);
      await store.updateIsGameInstalled('fx', 'live', '1.0');
      const target = prepare({ id: 'live', name: 'Live', 'current-version': '1.1' });
      const before = { ...localStorage } as Record<string, string>;
      host.platform.addFile(`${TEMP}/game.exe`, 'exe 1.1');

      expect(await finish(target, [], true)).toBeNull();
      vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      loseWritesSince(before);

      const next = await restart();
      expect(next.games()[0].channels[0].installedVersion).toBe('1.1');
      expect(JSON.parse(localStorage.getItem(StorageKey.installedGames)!)[0]).toMatchObject({ version: '1.1' });
    });

    it.each([
      ['the channel', () => [fixtureGame({ id: 'beta', name: 'Beta', 'current-version': '1.0' })]],
      ['the game', () => []],
    ])('is kept when the catalogue, loaded again meanwhile, no longer lists %s', async (_label, catalogue) => {
      const target = prepare({ id: 'live', name: 'Live', 'current-version': '1.1' });
      host.platform.addFile(`${TEMP}/game.exe`, 'exe 1.1');
      // Signed out, or offline without a cached catalogue, while the install ran.
      store.setGames(catalogue());

      expect(await finish(target, [], false)).toBeNull();

      const game = store.games().find((held) => held.id === 'fx');
      expect(game?.channels.find((held) => held.id === 'live')).toMatchObject({ installedVersion: '1.1', isLeftoverChannel: true });
      expect(JSON.parse(localStorage.getItem(StorageKey.installedGames)!)).toEqual([
        expect.objectContaining({ gameId: 'fx', channelId: 'live', version: '1.1', channelName: 'Live' }),
      ]);
      // Listed again (signed in again): an ordinary installed channel.
      expect((await restart()).games()[0].channels[0]).toMatchObject({ id: 'live', installedVersion: '1.1' });
    });

    it('fails instead of reporting success when the disk is full', async () => {
      const target = prepare({ id: 'live', name: 'Live', 'current-version': '1.1' });
      host.platform.addFile(`${TEMP}/game.exe`, 'exe 1.1');
      vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      refuseInstalledRecord('disk', host.platform.fs);

      expect(await finish(target, [], false)).toBe(
        'Error: Failed to record the installed version: the record of installed games could not be saved',
      );
    });

    it('reports success when local storage refuses the record but its copy on disk took it: it holds now and after a restart', async () => {
      const target = prepare({ id: 'live', name: 'Live', 'current-version': '1.1' });
      host.platform.addFile(`${TEMP}/game.exe`, 'exe 1.1');
      vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      refuseInstalledRecord('storage', host.platform.fs);

      expect(await finish(target, [], false)).toBeNull();
      expect(store.games()[0].channels[0].installedVersion).toBe('1.1');
      expect((await restart()).games()[0].channels[0].installedVersion).toBe('1.1');
    });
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
      failure: 'Error: Failed to create registry settings: Failed to set registry value: Access is denied. (os error 5)',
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

  it('checks every removed name before Temp is moved in, so a bad name leaves the install as it was', async () => {
    const target = prepare({ id: 'live', name: 'Live', 'current-version': '1.2', installedVersion: '1.1' });
    host.platform.addFile(`${INSTALL}/game.exe`, 'exe 1.1');
    host.platform.addFile(`${INSTALL}/Data/old.txt`, 'old');
    host.platform.addFile(`${TEMP}/game.exe`, 'exe 1.2');
    const before = host.platform.allPaths().map((path) => `${path}=${host.platform.fileText(path) ?? ''}`);

    expect(await finish(target, ['Data/old.txt', 'Data/../../x', 'C:/Other'], true)).toBe(
      `Error: Failed to remove files: Error: Invalid path provided: ${INSTALL}/Data/../../x`,
    );

    expect(host.platform.allPaths().map((path) => `${path}=${host.platform.fileText(path) ?? ''}`)).toEqual(before);
    expect(host.steps().filter((step) => step.startsWith('rename') || step.startsWith('fs.remove'))).toEqual([]);
    expect(installedVersion()).toBe('1.1');
  });

  it('moves Temp into folders that differ only in letter case and deletes removed files whatever their case, as on Windows', async () => {
    const target = prepare({ id: 'live', name: 'Live', 'current-version': '1.2', installedVersion: '1.1' });
    host.platform.addFile(`${INSTALL}/Data/Maps/island.map`, 'island 1.1');
    host.platform.addFile(`${INSTALL}/Data/old.txt`, 'old');
    host.platform.addFile(`${INSTALL}/README.TXT`, 'readme 1.1');
    host.platform.addFile(`${INSTALL}/Data/Gone/a.txt`, 'gone');
    host.platform.addFile(`${TEMP}/data/maps/island.map`, 'island 1.2');
    host.platform.addFile(`${TEMP}/DATA/new.txt`, 'new');
    host.platform.addFile(`${TEMP}/readme.txt`, 'readme 1.2');

    expect(await finish(target, ['data/OLD.txt', 'DATA/gone', 'Data/never-there.txt'], true)).toBeNull();

    expect(host.platform.allPaths().filter((path) => path.startsWith(INSTALL) && !path.endsWith('paths.ini'))).toEqual([
      INSTALL,
      `${INSTALL}/Data`,
      `${INSTALL}/Data/Maps`,
      `${INSTALL}/Data/Maps/island.map`,
      `${INSTALL}/Data/new.txt`,
      `${INSTALL}/README.TXT`,
    ]);
    expect(host.platform.fileText(`${INSTALL}/Data/Maps/island.map`)).toBe('island 1.2');
    expect(host.platform.fileText(`${INSTALL}/README.TXT`)).toBe('readme 1.2');
    expect(installedVersion()).toBe('1.2');
  });

  it('writes paths.ini into the Data folder that the packages made, whatever its letter case', async () => {
    const target = prepare({ id: 'live', name: 'Live', 'current-version': '1.1' });
    host.platform.addFile(`${TEMP}/data/terrain.mix`, 'mix');

    expect(await finish(target, [], false)).toBeNull();

    expect(host.platform.allPaths().filter((path) => path.startsWith(INSTALL))).toEqual([
      INSTALL,
      `${INSTALL}/data`,
      `${INSTALL}/data/paths.ini`,
      `${INSTALL}/data/terrain.mix`,
    ]);
    expect(host.platform.fileText(`${INSTALL}/data/paths.ini`)).toBe(GamePathsFile.build('fx', 'live'));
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
