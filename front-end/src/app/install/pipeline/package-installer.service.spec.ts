import { TestBed } from '@angular/core/testing';
import { lastValueFrom } from 'rxjs';

import { errorText } from '../../frame/shared/error-text';
import { ChannelRecord } from '../../services/catalogue-records';
import { PLATFORM } from '../../services/platform';
import { StoreService } from '../../services/store.service';
import { PackageRef } from '../packages/package-plan';
import { PackageInstallerService } from './package-installer.service';
import {
  CACHE,
  checksumOf,
  CORE_PATH,
  DEPENDENCIES,
  FakeInstallHost,
  fixtureGame,
  INSTALL,
  manifestXml,
  patchedContent,
  TEMP,
} from './pipeline-host.fake';

const channel: ChannelRecord = { id: 'live', name: 'Live', 'current-version': '1.1.0.0' };
const game = fixtureGame(channel);

function gamePackage(name: string, version: string): PackageRef {
  return { name, category: 'games', subcategory: 'fx', version };
}

function dependency(name: string): PackageRef {
  return { name, category: 'dependencies', subcategory: null, version: null };
}

const core = gamePackage('core.zip', '1.0.0.0');
const tools = dependency('tools.zip');
const TOOLS_PATH = `${CACHE}/dependencies/tools.zip`;

describe('PackageInstallerService', () => {
  let host: FakeInstallHost;
  let service: PackageInstallerService;
  let statuses: string[];
  let store: StoreService;

  beforeEach(() => {
    localStorage.clear();
    host = new FakeInstallHost();
    TestBed.configureTestingModule({ providers: [{ provide: PLATFORM, useValue: host.platform }] });
    service = TestBed.inject(PackageInstallerService);
    store = TestBed.inject(StoreService);
    statuses = [];
    const update = store.updateInstallPackageStatus.bind(store);
    vi.spyOn(store, 'updateInstallPackageStatus').mockImplementation((name, version, status) => {
      statuses.push(`${name} ${version} ${status}`);
      update(name, version, status);
    });
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  async function install(list: PackageRef[]): Promise<void> {
    await lastValueFrom(service.installPackages(list, game, channel), { defaultValue: undefined });
  }

  async function failureOf(list: PackageRef[]): Promise<string> {
    try {
      await install(list);
    } catch (failure) {
      return errorText(failure);
    }
    throw new Error('the install did not fail');
  }

  /** The install status as planning publishes it: each package with the size the package details reported. */
  function reportSizes(sizes: Record<string, number>): void {
    store.setInstalledGame(game, channel);
    store.setInstallPackages(
      Object.entries(sizes).map(([name, size], id) => ({ id, name, version: '', size, status: 'Downloaded', downloaded: size })),
    );
  }

  /**
   * The tools dependency as the community serves it: a manifest whose
   * Dependency element has only its name, unless a checksum is given, and
   * the package's size in the details.
   */
  function addTools(info: object, options: { checksum?: string; files?: Record<string, string> } = {}): void {
    host.addPackage(TOOLS_PATH, { 'packageinfo.json': JSON.stringify(info), 'setup.exe': 'MZ', ...options.files });
    host.addManifest('1.1.0.0', manifestXml('1.1.0.0', [], [{ name: 'tools.zip', checksum: options.checksum }], '1.0.0.0'));
    reportSizes({ 'tools.zip': host.platform.fileText(TOOLS_PATH)!.length });
  }

  describe('game packages', () => {
    it('unpacks into Temp and checks each extracted name against the manifest entry that ends with it', async () => {
      host.addCore({ terrain: checksumOf('mix v1').toUpperCase() });

      await install([core]);

      expect(host.steps()).toEqual([`unzip ${CORE_PATH} -> ${TEMP}`, `checksum ${TEMP}/Data/terrain.mix`, `checksum ${TEMP}/readme.txt`]);
      expect(statuses).toEqual(['core.zip 1.0.0.0 Installing', 'core.zip 1.0.0.0 Verifying', 'core.zip 1.0.0.0 Installed']);
      expect(host.platform.fileText(`${INSTALL}/readme.txt`)).toBeUndefined();
    });

    it('stops at a file whose checksum differs, removes it from Temp and deletes the cached package', async () => {
      host.addCore({ terrain: checksumOf('other contents') });
      const later = gamePackage('data.zip', '1.0.0.0');

      expect(await failureOf([core, later])).toBe(
        "Error: Failed to install packages: Error: Failed to verify packages: Error: Checksum check for 'terrain.mix' failed!",
      );
      expect(host.steps().filter((step) => step.startsWith('checksum'))).toEqual([`checksum ${TEMP}/Data/terrain.mix`]);
      expect(host.platform.fileText(`${TEMP}/Data/terrain.mix`)).toBeUndefined();
      expect(host.platform.fileText(`${TEMP}/readme.txt`)).toBe('readme v1');
      expect(host.platform.fileText(CORE_PATH)).toBeUndefined();
      expect(statuses).not.toContain('data.zip 1.0.0.0 Installing');
    });

    it.each([
      {
        case: 'a name the manifest does not list',
        manifest: [{ name: 'readme.txt', package: 'core', checksum: checksumOf('readme v1') }],
        cause: "Checksum check for 'terrain.mix' failed: Error: File 'terrain.mix' not found in manifest for version: 1.0.0.0",
      },
      {
        case: 'an entry without a checksum',
        manifest: [{ name: 'Data/terrain.mix', package: 'core' }],
        cause:
          "Checksum check for 'terrain.mix' failed: Error: File 'terrain.mix' does not have a checksum attribute in manifest for version: 1.0.0.0",
      },
    ])('fails verification for $case and keeps the cached package', async ({ manifest, cause }) => {
      host.addCore();
      host.addManifest('1.0.0.0', manifestXml('1.0.0.0', manifest));

      expect(await failureOf([core])).toBe(`Error: Failed to install packages: Error: Failed to verify packages: Error: ${cause}`);
      expect(host.platform.fileText(CORE_PATH)).toBeDefined();
    });

    it('matches a name that several entries end with to the entry of the package being installed', async () => {
      host.addPackage(CORE_PATH, { 'readme.txt': 'readme v1' });
      host.addManifest(
        '1.0.0.0',
        manifestXml('1.0.0.0', [
          { name: 'Docs/readme.txt', package: 'docs', checksum: checksumOf('docs readme') },
          { name: 'readme.txt', package: 'core', checksum: checksumOf('readme v1') },
        ]),
      );

      await install([core]);

      expect(host.steps()).toContain(`checksum ${TEMP}/readme.txt`);
    });

    it('finds the files of a package that stores its folders in another letter case, as Windows would', async () => {
      host.addPackage(CORE_PATH, { 'data/maps/island.map': 'island', 'DATA/terrain.mix': 'mix v1', 'readme.txt': 'readme v1' });
      host.addManifest(
        '1.0.0.0',
        manifestXml('1.0.0.0', [
          { name: 'Data/Maps/island.map', package: 'core', checksum: checksumOf('island') },
          { name: 'Data/terrain.mix', package: 'core', checksum: checksumOf('mix v1') },
          { name: 'readme.txt', package: 'core', checksum: checksumOf('readme v1') },
        ]),
      );

      await install([core]);

      expect(host.steps().filter((step) => step.startsWith('checksum'))).toEqual([
        `checksum ${TEMP}/data/maps/island.map`,
        `checksum ${TEMP}/DATA/terrain.mix`,
        `checksum ${TEMP}/readme.txt`,
      ]);
      expect(statuses.at(-1)).toBe('core.zip 1.0.0.0 Installed');
    });

    it('prefers the file of exactly the manifest name over one that differs in letter case', async () => {
      host.addPackage(CORE_PATH, { 'data/terrain.mix': 'stale', 'Data/terrain.mix': 'mix v1' });
      host.addManifest('1.0.0.0', manifestXml('1.0.0.0', [{ name: 'Data/terrain.mix', package: 'core', checksum: checksumOf('mix v1') }]));

      await install([core]);

      expect(host.steps().filter((step) => step.startsWith('checksum'))).toEqual([
        `checksum ${TEMP}/Data/terrain.mix`,
        `checksum ${TEMP}/Data/terrain.mix`,
      ]);
    });

    it('reports a failed unpack with the command text and touches no later package', async () => {
      expect(await failureOf([core, gamePackage('data.zip', '1.0.0.0')])).toBe(
        `Error: Failed to install packages: Error: Failed to unpack ${CORE_PATH}: Error during unzip operation`,
      );
      expect(host.steps()).toEqual([`unzip ${CORE_PATH} -> ${TEMP}`]);
    });
  });

  describe('patch packages', () => {
    const patch = gamePackage('terrain.mix.patch.1.1.0.0.zip', '1.1.0.0');
    const PATCH_PATH = `${CACHE}/games/fx/1.1.0.0/terrain.mix.patch.1.1.0.0.zip`;

    function addPatch(contents: Record<string, string> = { 'Data/terrain.mix.patch': 'P' }, source = 'mix v1'): void {
      host.addPackage(PATCH_PATH, contents);
      host.addManifest(
        '1.1.0.0',
        manifestXml(
          '1.1.0.0',
          [{ name: 'Data/terrain.mix', patch: 'terrain.mix.patch.1.1.0.0', checksum: checksumOf(patchedContent(source, 'P')) }],
          [],
          '1.0.0.0',
        ),
      );
    }

    it('patches the installed archive into Temp, removes the patch file and checks the patched archive', async () => {
      host.platform.addFile(`${INSTALL}/Data/terrain.mix`, 'mix v1');
      addPatch();

      await install([patch]);

      expect(host.steps()).toEqual([
        `unzip ${PATCH_PATH} -> ${TEMP}`,
        `patch ${INSTALL}/Data/terrain.mix -> ${TEMP}/Data/terrain.mix`,
        `fs.remove ${TEMP}/Data/terrain.mix.patch`,
        `checksum ${TEMP}/Data/terrain.mix`,
      ]);
      expect(host.platform.fileText(`${INSTALL}/Data/terrain.mix`)).toBe('mix v1');
      expect(host.platform.fileText(`${TEMP}/Data/terrain.mix`)).toBe(patchedContent('mix v1', 'P'));
    });

    it('patches an installed archive and a patch file whose folders differ from the manifest in letter case', async () => {
      host.platform.addFile(`${INSTALL}/DATA/Terrain.MIX`, 'mix v1');
      addPatch({ 'data/terrain.mix.patch': 'P' });

      await install([patch]);

      expect(host.steps()).toEqual([
        `unzip ${PATCH_PATH} -> ${TEMP}`,
        `patch ${INSTALL}/DATA/Terrain.MIX -> ${TEMP}/data/terrain.mix`,
        `fs.remove ${TEMP}/data/terrain.mix.patch`,
        `checksum ${TEMP}/data/terrain.mix`,
      ]);
      expect(host.platform.fileText(`${TEMP}/data/terrain.mix`)).toBe(patchedContent('mix v1', 'P'));
    });

    it('patches the copy in Temp in place when an earlier package of the install put it there', async () => {
      host.addCore();
      addPatch();

      await install([core, patch]);

      expect(host.steps()).toContain(`patch ${TEMP}/Data/terrain.mix -> ${TEMP}/Data/terrain.mix`);
      expect(statuses.at(-1)).toBe('terrain.mix.patch.1.1.0.0.zip 1.1.0.0 Installed');
    });

    it('has nothing to verify when the patch package unpacks nothing', async () => {
      addPatch({});

      await install([patch]);

      expect(host.steps()).toEqual([`unzip ${PATCH_PATH} -> ${TEMP}`]);
      expect(statuses.at(-1)).toBe('terrain.mix.patch.1.1.0.0.zip 1.1.0.0 Installed');
    });

    it('reports a failed patch with its file name and leaves the patch file in Temp', async () => {
      addPatch();

      expect(await failureOf([patch])).toBe(
        'Error: Failed to install packages: Error: Failed to install patch file terrain.mix.patch: No such file or directory (os error 2)',
      );
      expect(host.platform.fileText(`${TEMP}/Data/terrain.mix.patch`)).toBe('P');
    });

    it('tells patch packages by their name', () => {
      expect(service.isPatchFile(PATCH_PATH)).toBe(true);
      expect(service.isPatchFile(`${CACHE}/games/fx/1.1.0.0/terrain.mix.patch.1.1.zip`)).toBe(false);
      expect(service.isPatchFile(`${CACHE}/games/fx/1.1.0.0/terrain.mix.PATCH.1.1.0.0.zip`)).toBe(false);
      expect(service.isPatchFile(CORE_PATH)).toBe(false);
    });
  });

  describe('dependencies', () => {
    // The installer as the games' world names it, where it finds itself and the files beside it.
    const SETUP = 'Z:\\home\\user\\.local\\share\\com.corvane.launcher\\dependencies\\tools\\setup.exe';

    it.each([
      { codes: [0, 3010], exit: 3010, shell: 'shell.execute', failure: null },
      { codes: [0, 3010], exit: 0, shell: 'shell.execute', failure: null },
      { codes: [0, 3010], exit: 1603, shell: 'shell.execute', failure: 'Failed to install dependency: setup.exe, code: 1603' },
      { codes: undefined, exit: 1603, shell: 'shell.spawn', failure: null },
    ])('with success codes $codes an installer ending with $exit ends as $failure', async ({ codes, exit, shell, failure }) => {
      addTools({ command: 'setup.exe', arguments: '/quiet /norestart', 'success-codes': codes });
      host.installerExitCode = exit;

      const outcome = failure === null ? (await install([tools]), null) : await failureOf([tools]);

      expect(outcome).toBe(failure === null ? null : `Error: Failed to install packages: Error: ${failure}`);
      expect(host.steps()).toEqual([
        `unzip ${TOOLS_PATH} -> ${DEPENDENCIES}/tools`,
        `${shell} /c ${SETUP} /quiet /norestart && exit %ERRORLEVEL%`,
      ]);
      if (failure === null) expect(statuses.at(-1)).toBe('tools.zip  Installed');
    });

    it("starts an installer in a folder of its package by its path in the games' world", async () => {
      addTools({ command: 'bin/setup.exe', arguments: '/q', 'success-codes': [0] }, { files: { 'bin/setup.exe': 'MZ' } });

      await install([tools]);

      expect(host.steps().at(-1)).toBe(
        'shell.execute /c Z:\\home\\user\\.local\\share\\com.corvane.launcher\\dependencies\\tools\\bin\\setup.exe /q && exit %ERRORLEVEL%',
      );
    });

    it('checks the package against a checksum where a manifest gives one, also one of an earlier version', async () => {
      host.addPackage(TOOLS_PATH, {
        'packageinfo.json': '{"command":"setup.exe","arguments":"/q","success-codes":[0]}',
        'setup.exe': 'MZ',
      });
      host.addManifest('1.1.0.0', manifestXml('1.1.0.0', [], [], '1.0.0.0'));
      host.addManifest(
        '1.0.0.0',
        manifestXml('1.0.0.0', [], [{ name: 'tools.zip', checksum: host.packageChecksum(TOOLS_PATH).toUpperCase() }]),
      );
      reportSizes({ 'tools.zip': host.platform.fileText(TOOLS_PATH)!.length });

      await install([tools]);

      expect(host.steps().slice(0, 2)).toEqual([`checksum ${TOOLS_PATH}`, `unzip ${TOOLS_PATH} -> ${DEPENDENCIES}/tools`]);
      expect(statuses.at(-1)).toBe('tools.zip  Installed');
    });

    const info = { command: 'setup.exe', arguments: '', 'success-codes': [0] };
    it.each([
      {
        case: 'a package of another size than the package details reported',
        prepare: () => {
          addTools(info);
          reportSizes({ 'tools.zip': host.platform.fileText(TOOLS_PATH)!.length + 1 });
        },
        cause: /^Dependency package 'tools\.zip' does not have the reported size of \d+ bytes$/,
        unpacked: false,
        cacheKept: false,
      },
      {
        case: 'a package whose size was never reported',
        prepare: () => {
          addTools(info);
          reportSizes({});
        },
        cause: /^The package service reported no size for dependency 'tools\.zip'$/,
        unpacked: false,
        cacheKept: true,
      },
      {
        case: 'a package whose checksum differs from the one its manifest gives',
        prepare: () => addTools(info, { checksum: checksumOf('another package') }),
        cause: /^Checksum check for dependency 'tools\.zip' failed!$/,
        unpacked: false,
        cacheKept: false,
      },
      {
        case: 'a damaged archive',
        prepare: () => {
          addTools(info);
          host.archives.delete(TOOLS_PATH);
        },
        cause: /^Failed to unpack .*tools\.zip: Error during unzip operation$/,
        unpacked: true,
        cacheKept: false,
      },
      {
        case: 'a command that leads out of its folder',
        prepare: () => addTools({ ...info, command: '../../bin/setup.exe' }),
        cause: /^Invalid path provided: .*\/dependencies\/tools\/\.\.\/\.\.\/bin\/setup\.exe$/,
        unpacked: true,
        cacheKept: false,
      },
      {
        case: 'a command that names no file of the package',
        prepare: () => addTools({ ...info, command: 'missing.exe' }),
        cause: /^The installer 'missing\.exe' is not a file in the package$/,
        unpacked: true,
        cacheKept: false,
      },
      {
        case: 'a command that names a folder of the package',
        prepare: () => addTools({ ...info, command: 'bin' }, { files: { 'bin/setup.exe': 'MZ' } }),
        cause: /^The installer 'bin' is not a file in the package$/,
        unpacked: true,
        cacheKept: false,
      },
      {
        case: 'a packageinfo.json that is not JSON',
        prepare: () => addTools(info, { files: { 'packageinfo.json': '{"command": "setup.exe",' } }),
        cause: /JSON/,
        unpacked: true,
        cacheKept: false,
      },
    ])('never runs $case, and leaves nothing of it to run', async ({ prepare, cause, unpacked, cacheKept }) => {
      // A file of an earlier package of this name, which must not be taken for this one's.
      host.platform.addFile(`${DEPENDENCIES}/tools/stale.exe`, 'MZ old');
      prepare();

      const failure = await failureOf([tools]);

      expect(failure.startsWith('Error: Failed to install packages: Error: ')).toBe(true);
      expect(failure.slice('Error: Failed to install packages: Error: '.length)).toMatch(cause);
      expect(host.steps().some((step) => step.startsWith('shell.'))).toBe(false);
      expect(host.steps().some((step) => step.startsWith('unzip'))).toBe(unpacked);
      expect(host.platform.allPaths().filter((path) => path.startsWith(`${DEPENDENCIES}/tools`))).toEqual([]);
      // A package that failed its check is downloaded again next time.
      expect(host.platform.fileText(TOOLS_PATH) !== undefined).toBe(cacheKept);
      expect(statuses).toEqual(['tools.zip  Installing']);
    });

    it('empties the folder before unpacking, so files of an earlier package do not stay beside the new ones', async () => {
      host.platform.addFile(`${DEPENDENCIES}/tools/stale.exe`, 'MZ old');
      addTools(info);

      await install([tools]);

      expect(host.platform.fileText(`${DEPENDENCIES}/tools/stale.exe`)).toBeUndefined();
      expect(host.platform.fileText(`${DEPENDENCIES}/tools/setup.exe`)).toBe('MZ');
    });

    it('fails with the read error when packageinfo.json lacks "arguments"', async () => {
      addTools({ command: 'setup.exe' });

      expect(await failureOf([tools])).toBe('Error: Failed to install packages: Error: packageinfo.json has no "arguments" text');
    });

    it('alternates the status text every five seconds while the installer runs', async () => {
      vi.useFakeTimers();
      addTools({ command: 'setup.exe', arguments: '', 'success-codes': [0] });
      let end!: () => void;
      vi.spyOn(host.platform.shell, 'execute').mockImplementation(
        () => new Promise((resolve) => (end = () => resolve({ code: 0, signal: null, stdout: '', stderr: '' }))),
      );

      const run = install([tools]);
      await vi.advanceTimersByTimeAsync(12000);
      end();
      await run;
      await vi.advanceTimersByTimeAsync(10000);

      expect(statuses).toEqual([
        'tools.zip  Installing',
        'tools.zip  Check your install requests (UAC)',
        'tools.zip  Installing',
        'tools.zip  Installed',
      ]);
    });
  });
});
