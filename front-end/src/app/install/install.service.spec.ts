import { TestBed } from '@angular/core/testing';
import { defer, firstValueFrom, of } from 'rxjs';

import { errorText } from '../frame/shared/error-text';
import { ApplicationRecord, ChannelRecord } from '../services/catalogue-records';
import { COPY_NOT_READ } from '../services/installed-games-record';
import { PLATFORM } from '../services/platform';
import { StoreService } from '../services/store.service';
import { InstallResult, InstallService } from './install.service';
import { ManifestService } from './manifests/manifest.service';
import { buildFileList } from './manifests/version-manifest';
import { PackageService } from './packages/package.service';
import { fullPackageListOf, PackageList, packageListOf, PackagePlan } from './packages/package-plan';
import {
  BASE,
  CACHE,
  checksumOf,
  DEPENDENCIES,
  DOCUMENTS,
  FakeInstallHost,
  fixtureGame,
  INSTALL,
  manifestXml,
  patchedContent,
  TEMP,
} from './pipeline/pipeline-host.fake';

const V10 = `${CACHE}/games/fx/1.0.0.0`;
const V11 = `${CACHE}/games/fx/1.1.0.0`;
const TOOLS = `${CACHE}/dependencies/tools.zip`;
const RECORD_COPY = `${BASE}/installed-games.json`;
// The installer's path as the games' world names it.
const SETUP = 'Z:\\home\\user\\.local\\share\\com.corvane.launcher\\dependencies\\tools\\setup.exe';

describe('InstallService', () => {
  let host: FakeInstallHost;
  let store: StoreService;
  let service: InstallService;
  let statusTexts: string[];
  let fileListRequests: number;

  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
    host = new FakeInstallHost();
    fileListRequests = 0;
    addFixture();

    // The manifest chain and the downloads are their own services' affair:
    // here the manifests lie in the cache already and every package is cached.
    const manifests: Partial<ManifestService> = {
      prepareFileList: (_game, channel) =>
        defer(async () => {
          fileListRequests += 1;
          // An update here is one Patch manifest over the installed version.
          const chain = channel.installedVersion ? [channel['current-version']] : ['1.0.0.0', '1.1.0.0'];
          const texts = await Promise.all(
            chain.map((version) => host.platform.fs.readTextFile(`${CACHE}/games/fx/${version}/manifest.xml`)),
          );
          return buildFileList(texts.map((text) => new DOMParser().parseFromString(text, 'application/xml')));
        }),
    };
    const packages: Partial<PackageService> = {
      buildPackageList: (files, dependencies) => packageListOf(files, dependencies),
      filterForNeededPackages: (list: PackageList, game: ApplicationRecord) =>
        defer(async (): Promise<PackagePlan> => {
          const fullList = fullPackageListOf(list, game);
          // As planning does: each package in the install status with its size from the details.
          store.setInstallPackages(
            fullList.map((item, id) => {
              const path = item.version ? `${CACHE}/games/fx/${item.version}/${item.name}` : `${CACHE}/dependencies/${item.name}`;
              const size = new TextEncoder().encode(host.platform.fileText(path) ?? '').length;
              return { id, name: item.name, version: item.version ?? '', size, status: 'Downloaded', downloaded: size };
            }),
          );
          return { needsDownload: [], fullList };
        }),
      fetchPackages: (plan: PackagePlan) => of(plan.fullList),
    };
    TestBed.configureTestingModule({
      providers: [
        { provide: PLATFORM, useValue: host.platform },
        { provide: ManifestService, useValue: manifests },
        { provide: PackageService, useValue: packages },
      ],
    });
    store = TestBed.inject(StoreService);
    service = TestBed.inject(InstallService);

    statusTexts = [];
    const updateStatus = store.updateInstallStatus.bind(store);
    vi.spyOn(store, 'updateInstallStatus').mockImplementation((status) => {
      statusTexts.push(status);
      updateStatus(status);
    });
    const record = store.updateIsGameInstalled.bind(store);
    vi.spyOn(store, 'updateIsGameInstalled').mockImplementation((...args) => {
      host.platform.calls.push({ name: 'store.updateIsGameInstalled', args: args.filter((arg) => arg !== undefined) });
      return record(...args);
    });
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  /**
   * Version 1.0.0.0 (Full): core (game.exe, readme.txt), data (Data/terrain.mix,
   * Data/old.txt) and the dependency tools.zip. Version 1.1.0.0 (Patch): a patch
   * of terrain.mix, a new readme.txt in core-1.1, and old.txt removed.
   */
  function addFixture(): void {
    host.addPackage(`${V10}/core.zip`, { 'game.exe': 'exe v1', 'readme.txt': 'readme v1' });
    host.addPackage(`${V10}/data.zip`, { 'Data/terrain.mix': 'mix v1', 'Data/old.txt': 'old' });
    host.addPackage(`${V11}/terrain.mix.patch.1.1.0.0.zip`, { 'Data/terrain.mix.patch': 'P' });
    host.addPackage(`${V11}/core-1.1.zip`, { 'readme.txt': 'readme v2' });
    host.addPackage(TOOLS, {
      'packageinfo.json': '{"command":"setup.exe","arguments":"/quiet /norestart","success-codes":[0,3010]}',
      'setup.exe': 'MZ',
    });
    host.installerExitCode = 3010;
    host.addManifest(
      '1.0.0.0',
      manifestXml(
        '1.0.0.0',
        [
          { name: 'game.exe', package: 'core', checksum: checksumOf('exe v1') },
          { name: 'readme.txt', package: 'core', checksum: checksumOf('readme v1') },
          { name: 'Data/terrain.mix', package: 'data', checksum: checksumOf('mix v1') },
          { name: 'Data/old.txt', package: 'data', checksum: checksumOf('old') },
        ],
        [{ name: 'tools.zip', checksum: host.packageChecksum(TOOLS) }],
      ),
    );
    host.addManifest(
      '1.1.0.0',
      manifestXml(
        '1.1.0.0',
        [
          { name: 'Data/terrain.mix', patch: 'terrain.mix.patch.1.1.0.0', checksum: checksumOf(patchedContent('mix v1', 'P')) },
          { name: 'readme.txt', package: 'core-1.1', checksum: checksumOf('readme v2') },
          { name: 'Data/old.txt', removedsince: '1.1.0.0' },
        ],
        [],
        '1.0.0.0',
      ),
    );
  }

  function gameAt(channel: Partial<ChannelRecord> = {}): ApplicationRecord {
    store.setGames([fixtureGame({ id: 'live', name: 'Live', 'current-version': '1.1.0.0', ...channel })]);
    return store.games()[0];
  }

  /** Runs an install to its end and answers its result or its failure's text. */
  async function run(game: ApplicationRecord, channelIndex: number, isUpdate?: boolean): Promise<InstallResult | string> {
    const outcome = firstValueFrom(service.installGame(game, channelIndex, isUpdate)).catch(errorText);
    await vi.advanceTimersByTimeAsync(500);
    return outcome;
  }

  /** The calls that change something or check a file, in order; folder creation left out. */
  function steps(): string[] {
    return host.steps().filter((step) => !step.startsWith('fs.mkdir') || step.endsWith('Screenshots'));
  }

  it.each([false, true])(
    'refuses at once (update %s) while the record on disk could not be read: nothing is fetched, unpacked or changed',
    async (isUpdate) => {
      const game = gameAt(isUpdate ? { installedVersion: '1.0.0.0' } : {});
      vi.spyOn(store, 'installedRecordRefusal').mockReturnValue(COPY_NOT_READ);
      host.platform.calls.length = 0;

      expect(await run(game, 0, isUpdate)).toBe(`Error: Not started: ${COPY_NOT_READ}`);
      expect(fileListRequests).toBe(0);
      expect(host.platform.calls).toEqual([]);
      expect(store.installStatus()).toBeNull();
      expect(statusTexts).toEqual([]);
    },
  );

  it('installs a new channel: packages, patch, checksums, dependency, finishing, and the version recorded last', async () => {
    const game = gameAt();

    expect(await run(game, 0)).toEqual({ game, channel: game.channels[0] });

    const registry = (name: string) => `registry ${name}`;
    expect(steps()).toEqual([
      `unzip ${V10}/core.zip -> ${TEMP}`,
      `checksum ${TEMP}/game.exe`,
      `checksum ${TEMP}/readme.txt`,
      `unzip ${V10}/data.zip -> ${TEMP}`,
      `checksum ${TEMP}/Data/terrain.mix`,
      `checksum ${TEMP}/Data/old.txt`,
      `unzip ${V11}/terrain.mix.patch.1.1.0.0.zip -> ${TEMP}`,
      `patch ${TEMP}/Data/terrain.mix -> ${TEMP}/Data/terrain.mix`,
      `fs.remove ${TEMP}/Data/terrain.mix.patch`,
      `checksum ${TEMP}/Data/terrain.mix`,
      `unzip ${V11}/core-1.1.zip -> ${TEMP}`,
      `checksum ${TEMP}/readme.txt`,
      `checksum ${TOOLS}`,
      `unzip ${TOOLS} -> ${DEPENDENCIES}/tools`,
      `shell.execute /c ${SETUP} /quiet /norestart && exit %ERRORLEVEL%`,
      `rename ${TEMP}/game.exe -> ${INSTALL}/game.exe`,
      `rename ${TEMP}/readme.txt -> ${INSTALL}/readme.txt`,
      `rename ${TEMP}/Data/terrain.mix -> ${INSTALL}/Data/terrain.mix`,
      `rename ${TEMP}/Data/old.txt -> ${INSTALL}/Data/old.txt`,
      `fs.remove ${TEMP}`,
      `fs.remove ${INSTALL}/Data/old.txt`,
      `fs.write_file ${INSTALL}/Data/paths.ini`,
      `fs.mkdir ${DOCUMENTS}/Screenshots`,
      `fs.write_file ${DOCUMENTS}/engine.cfg`,
      ...[
        'CameraLockedToTurret',
        'DefaultToFirstPerson',
        'GameInitInProgress',
        'RenderDeviceName',
        'RenderDeviceWidth',
        'RenderDeviceHeight',
        'RenderDeviceWindowed',
        'RenderDeviceForceVSync',
      ].map(registry),
      `fs.remove ${DEPENDENCIES}`,
      'record ["fx","live","1.1.0.0"]',
      // The record's copy on disk is replaced whole before success is reported.
      `fs.write_file ${RECORD_COPY}.new`,
      `rename ${RECORD_COPY}.new -> ${RECORD_COPY}`,
    ]);
    expect(statusTexts).toEqual([
      'Building package list',
      'Verifying packages',
      'Fetching packages',
      'Installing packages',
      'Finishing install',
    ]);
    expect(host.platform.fileText(`${INSTALL}/Data/terrain.mix`)).toBe(patchedContent('mix v1', 'P'));
    expect(host.platform.fileText(`${INSTALL}/readme.txt`)).toBe('readme v2');
    expect(store.games()[0].channels[0].installedVersion).toBe('1.1.0.0');
    expect(store.installStatus()).toBeNull();
  });

  it('updates an installed channel without touching engine.cfg or the registry', async () => {
    const game = gameAt({ installedVersion: '1.0.0.0' });
    host.platform.addFile(`${INSTALL}/Data/terrain.mix`, 'mix v1');
    host.platform.addFile(`${INSTALL}/Data/old.txt`, 'old');
    host.platform.addFile(`${DOCUMENTS}/engine.cfg`, 'edited by the user');

    expect(await run(game, 0, true)).toEqual({ game, channel: game.channels[0] });

    expect(steps().filter((step) => step.startsWith('unzip'))).toEqual([
      `unzip ${V11}/terrain.mix.patch.1.1.0.0.zip -> ${TEMP}`,
      `unzip ${V11}/core-1.1.zip -> ${TEMP}`,
    ]);
    expect(steps()).toContain(`patch ${INSTALL}/Data/terrain.mix -> ${TEMP}/Data/terrain.mix`);
    expect(host.platform.fileText(`${INSTALL}/Data/terrain.mix`)).toBe(patchedContent('mix v1', 'P'));
    expect(host.platform.fileText(`${INSTALL}/Data/old.txt`)).toBeUndefined();
    expect(host.platform.fileText(`${INSTALL}/Data/paths.ini`)).toBeDefined();
    expect(host.platform.fileText(`${DOCUMENTS}/engine.cfg`)).toBe('edited by the user');
    expect(host.registry).toEqual([]);
    expect(store.games()[0].channels[0].installedVersion).toBe('1.1.0.0');
  });

  it.each([
    {
      case: 'a file whose checksum differs',
      arrange: () => host.addPackage(`${V11}/core-1.1.zip`, { 'readme.txt': 'tampered' }),
      failure: "Error: Failed to install packages: Error: Failed to verify packages: Error: Checksum check for 'readme.txt' failed!",
    },
    {
      case: 'a dependency installer ending with a code that is not a success code',
      arrange: () => (host.installerExitCode = 1603),
      failure: 'Error: Failed to install packages: Error: Failed to install dependency: setup.exe, code: 1603',
    },
  ])('fails on $case: the step text reaches the caller and nothing is finished or recorded', async ({ arrange, failure }) => {
    arrange();
    const game = gameAt();

    expect(await run(game, 0)).toBe(failure);

    expect(host.platform.fileText(`${INSTALL}/Data/paths.ini`)).toBeUndefined();
    expect(host.platform.allPaths()).toContain(TEMP);
    expect(store.games()[0].channels[0].installedVersion).toBeUndefined();
    expect(store.installStatus()).toBeNull();
  });

  it('deletes a cached package whose file fails its checksum, so that the next attempt downloads it again', async () => {
    host.addPackage(`${V11}/core-1.1.zip`, { 'readme.txt': 'tampered' });

    await run(gameAt(), 0);

    expect(host.platform.fileText(`${V11}/core-1.1.zip`)).toBeUndefined();
    expect(host.platform.fileText(`${TEMP}/readme.txt`)).toBeUndefined();
    expect(host.platform.fileText(`${V10}/core.zip`)).toBeDefined();
  });

  it.each([
    {
      case: 'only removes files',
      files: [{ name: 'Data/old.txt', removedsince: '1.2.0.0' }],
      dependencies: () => [],
      gone: `${INSTALL}/Data/old.txt`,
      ranInstaller: false,
    },
    {
      case: 'only adds a dependency',
      files: [],
      dependencies: () => [{ name: 'tools.zip', checksum: host.packageChecksum(TOOLS) }],
      gone: null,
      ranInstaller: true,
    },
  ])('updates with a Patch manifest that $case, without a Temp folder left behind', async (update) => {
    host.addManifest('1.2.0.0', manifestXml('1.2.0.0', update.files, update.dependencies(), '1.1.0.0'));
    host.platform.addFile(`${INSTALL}/game.exe`, 'exe v1');
    host.platform.addFile(`${INSTALL}/Data/old.txt`, 'old');
    const game = gameAt({ 'current-version': '1.2.0.0', installedVersion: '1.1.0.0' });

    expect(await run(game, 0, true)).toEqual({ game, channel: game.channels[0] });

    expect(host.platform.allPaths()).not.toContain(TEMP);
    if (update.gone) expect(host.platform.fileText(update.gone)).toBeUndefined();
    expect(host.platform.fileText(`${INSTALL}/game.exe`)).toBe('exe v1');
    expect(steps().some((step) => step.startsWith('shell.execute'))).toBe(update.ranInstaller);
    expect(host.platform.allPaths().some((path) => path.startsWith(DEPENDENCIES))).toBe(false);
    expect(store.games()[0].channels[0].installedVersion).toBe('1.2.0.0');
    expect(store.installStatus()).toBeNull();
  });

  it('fails at once for a channel index without a channel and sets no install status', async () => {
    const game = gameAt();
    const setInstalled = vi.spyOn(store, 'setInstalledGame');

    const failure = await firstValueFrom(service.installGame(game, 5)).catch(errorText);

    expect(failure).toBe('Error: The channel index 5 in Fixture Game does not exist!');
    expect(setInstalled).not.toHaveBeenCalled();
    expect(fileListRequests).toBe(0);
  });

  it('sets the install status when called and waits before the first step', async () => {
    const game = gameAt();

    const install = service.installGame(game, 0);

    expect(store.installStatus()).toEqual({ game, channel: game.channels[0], status: 'Initializing', packages: [] });
    const outcome = firstValueFrom(install);
    await vi.advanceTimersByTimeAsync(499);
    expect(fileListRequests).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    await outcome;
    expect(fileListRequests).toBe(1);
  });

  it('clears the install status and stops when the caller stops listening', async () => {
    const game = gameAt();

    const subscription = service.installGame(game, 0).subscribe({ error: () => undefined });
    await vi.advanceTimersByTimeAsync(100);
    subscription.unsubscribe();

    expect(store.installStatus()).toBeNull();
    await vi.advanceTimersByTimeAsync(1000);
    expect(fileListRequests).toBe(0);
    expect(host.steps()).toEqual([]);
  });
});
