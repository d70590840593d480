import { TestBed } from '@angular/core/testing';
import { firstValueFrom, of, throwError } from 'rxjs';

import { errorText } from '../../frame/shared/error-text';
import { ApplicationRecord } from '../../services/catalogue-records';
import { RECORD_COPY } from '../../services/platform.fake';
import { COPY_NOT_READ } from '../../services/installed-games-record';
import { refuseInstalledRecord } from '../../services/record-faults.testing';
import { StorageKey } from '../../services/storage-keys';
import { StoreService } from '../../services/store.service';
import { GamePathsFile } from '../game-files/game-paths-file';
import { ManifestService } from '../manifests/manifest.service';
import { FakePackageHost, testChannel, testGame } from '../packages/package-host.fake';
import { FileVerificationService } from '../pipeline/file-verification.service';
import { ImportResult, PickResult } from './import-result';
import { ImportService } from './import.service';

const FOLDER = '/home/user/Games/Outrider';
const EXECUTABLE = `${FOLDER}/game.exe`;

/** The test's stand-in for SHA-256: the file's bytes in hexadecimal. */
function digest(text: string): string {
  return Array.from(new TextEncoder().encode(text), (byte) => byte.toString(16).padStart(2, '0')).join('');
}

/**
 * 1.1 is Full; 1.2 patches terrain.mix and removes old.txt; 1.3 brings a new
 * game.exe. Upper-case checksums in 1.2, as some manifests have them.
 */
const MANIFESTS: Record<string, string> = {
  '1.1': `<Manifest type="Full" version="1.1">
      <File name="Data/terrain.mix" package="core" checksum="${digest('terrain 1.1')}"/>
      <File name="game.exe" package="core" checksum="${digest('exe 1.1')}"/>
      <File name="readme.txt" package="core" checksum="${digest('readme 1.1')}"/>
      <File name="old.txt" package="core" checksum="${digest('old 1.1')}"/>
    </Manifest>`,
  '1.2': `<Manifest type="Patch" version="1.2" baseVersion="1.1">
      <File name="Data/terrain.mix" checksum="${digest('terrain 1.2').toUpperCase()}"><Patch package="terrain-patch"/></File>
      <File name="old.txt" removedsince="1.2"/>
    </Manifest>`,
  '1.3': `<Manifest type="Patch" version="1.3" baseVersion="1.2">
      <File name="game.exe" package="exe" checksum="${digest('exe 1.3')}"/>
    </Manifest>`,
};

/** The files of an installed version. */
const INSTALLED: Record<string, Record<string, string>> = {
  '1.1': { 'Data/terrain.mix': 'terrain 1.1', 'game.exe': 'exe 1.1', 'readme.txt': 'readme 1.1', 'old.txt': 'old 1.1' },
  '1.2': { 'Data/terrain.mix': 'terrain 1.2', 'game.exe': 'exe 1.1', 'readme.txt': 'readme 1.1' },
  '1.3': { 'Data/terrain.mix': 'terrain 1.2', 'game.exe': 'exe 1.3', 'readme.txt': 'readme 1.1' },
};

describe('ImportService', () => {
  let host: FakePackageHost;
  let store: StoreService;
  let service: ImportService;
  let game: ApplicationRecord;
  let triedVersions: string[];
  let progress: number[];

  beforeEach(() => {
    host = new FakePackageHost().configure();
    game = testGame(testChannel());
    for (const [version, xml] of Object.entries(MANIFESTS)) host.serveManifest(game, version, xml);
    host.platform.commands.set('get_file_checksum', (args) => {
      const text = host.platform.fileText(args['filePath'] as string);
      if (text === undefined) throw 'No such file or directory (os error 2)';
      return digest(text);
    });
    store = TestBed.inject(StoreService);
    store.setGames([game]);
    service = TestBed.inject(ImportService);
    triedVersions = [];
    progress = [];
    const setImportedGame = store.setImportedGame.bind(store);
    vi.spyOn(store, 'setImportedGame').mockImplementation((tried, version) => {
      triedVersions.push(version ?? '');
      setImportedGame(tried, version);
    });
    const updateProgress = store.updateImportedGameProgress.bind(store);
    vi.spyOn(store, 'updateImportedGameProgress').mockImplementation((value) => {
      progress.push(Math.round(value * 10) / 10);
      updateProgress(value);
    });
  });

  afterEach(() => vi.restoreAllMocks());

  function addCopyOf(version: string, folder = FOLDER): void {
    for (const [name, text] of Object.entries(INSTALLED[version])) host.platform.addFile(`${folder}/${name}`, text);
  }

  function recorded() {
    const channel = store.games()[0].channels[0];
    return { version: channel.installedVersion, path: channel.importPath };
  }

  function importNow(target = game, executable = EXECUTABLE): Promise<ImportResult> {
    return firstValueFrom(service.importGame(target, target.channels[0], executable));
  }

  it('tries each version from the current one down until one matches, then records it and writes paths.ini', async () => {
    addCopyOf('1.2');

    expect(await importNow()).toBe(ImportResult.VERSION_IDENTIFIED);

    expect(triedVersions).toEqual(['1.3', '1.2']);
    // 1.3 has three groups (1.2, 1.1, 1.3) and fails in the last; 1.2 has two.
    expect(progress).toEqual([33.3, 66.7, 100, 50, 100]);
    expect(store.importStatus()).toEqual({ game, version: '1.2', progress: 100 });
    expect(recorded()).toEqual({ version: '1.2', path: EXECUTABLE });
    expect(JSON.parse(localStorage.getItem(StorageKey.installedGames)!)[0]).toMatchObject({
      gameId: 'otr',
      channelId: 'live',
      version: '1.2',
      path: EXECUTABLE,
    });
    expect(host.platform.fileText(`${FOLDER}/Data/paths.ini`)).toBe(GamePathsFile.build('otr', 'live'));
    // Every version tried fetches its whole chain again.
    expect(host.manifestDownloads()).toEqual(['1.3', '1.2', '1.1', '1.2', '1.1']);
  });

  it('identifies the current version at once', async () => {
    addCopyOf('1.3');
    expect(await importNow()).toBe(ImportResult.VERSION_IDENTIFIED);
    expect(triedVersions).toEqual(['1.3']);
    expect(recorded().version).toBe('1.3');
  });

  it('checks only the last definition of a file, against the manifest of that version', async () => {
    // terrain.mix of 1.2 with everything else of 1.1: the 1.1 checksum of terrain.mix is never asked for.
    addCopyOf('1.2');
    const checked: string[] = [];
    const checksum = host.platform.commands.get('get_file_checksum')!;
    host.platform.commands.set('get_file_checksum', (args) => {
      checked.push(args['filePath'] as string);
      return checksum(args);
    });

    await importNow();

    expect(checked.filter((path) => path.endsWith('terrain.mix'))).toEqual([`${FOLDER}/Data/terrain.mix`, `${FOLDER}/Data/terrain.mix`]);
    expect(checked).not.toContain(`${FOLDER}/old.txt`);
  });

  it('tries every version down to the Full manifest when none matches, and records 0.0.0.0', async () => {
    addCopyOf('1.1');
    host.platform.addFile(`${FOLDER}/readme.txt`, 'edited by the user');

    expect(await importNow()).toBe(ImportResult.VERSION_UNKNOWN);

    expect(triedVersions).toEqual(['1.3', '1.2', '1.1']);
    expect(recorded()).toEqual({ version: '0.0.0.0', path: EXECUTABLE });
    expect(host.platform.fileText(`${FOLDER}/Data/paths.ini`)).toBeUndefined();
  });

  it('ends the search when the manifests cannot be had', async () => {
    addCopyOf('1.3');
    host.failures.set('games/otr/1.2/manifest.xml', 'Request failed with status: 404 Not Found');

    expect(await importNow()).toBe(ImportResult.VERSION_UNKNOWN);
    expect(triedVersions).toEqual(['1.3']);
    expect(recorded().version).toBe('0.0.0.0');
  });

  it('touches nothing while offline and records the channel at 0.0.0.0', async () => {
    addCopyOf('1.3');
    store.setOfflineMode(true);
    host.platform.calls.length = 0;

    expect(await importNow()).toBe(ImportResult.OFFLINE);

    expect(host.platform.callsBesidesRecordCopy()).toEqual([]);
    expect(recorded()).toEqual({ version: '0.0.0.0', path: EXECUTABLE });
  });

  it('does not try to update a game that is not serviceable', async () => {
    addCopyOf('1.3');
    const unserviceable = { ...game, data: { 'application.isservicable': 'false' } };
    store.setGames([unserviceable]);
    host.platform.calls.length = 0;

    expect(await importNow(unserviceable)).toBe(ImportResult.NOT_SERVICEABLE);
    expect(host.platform.callsBesidesRecordCopy()).toEqual([]);
    expect(recorded()).toEqual({ version: '0.0.0.0', path: EXECUTABLE });
  });

  it('records a folder it cannot write to at 0.0.0.0 without looking for its version', async () => {
    addCopyOf('1.3');
    const before = host.platform.pathsBesidesRecordCopy();
    const writeFile = host.platform.fs.writeFile;
    host.platform.fs.writeFile = (path, data) =>
      path.startsWith(`${FOLDER}/`)
        ? Promise.reject(`failed to create file '${path}': Read-only file system (os error 30)`)
        : writeFile(path, data);

    expect(await importNow()).toBe(ImportResult.FOLDER_NOT_WRITABLE);

    expect(host.manifestDownloads()).toEqual([]);
    expect(triedVersions).toEqual([]);
    expect(recorded()).toEqual({ version: '0.0.0.0', path: EXECUTABLE });
    expect(host.platform.pathsBesidesRecordCopy()).toEqual(before);
  });

  it('fails when paths.ini cannot be written, keeping the identified version recorded', async () => {
    addCopyOf('1.3');
    const writeFile = host.platform.fs.writeFile;
    host.platform.fs.writeFile = (path, data) =>
      path.endsWith('paths.ini')
        ? Promise.reject(`failed to create file '${path}': Permission denied (os error 13)`)
        : writeFile(path, data);

    let failure: unknown;
    try {
      await importNow();
    } catch (error) {
      failure = error;
    }

    expect(errorText(failure)).toBe(
      `Error: Failed to create paths.ini: failed to create file '${FOLDER}/Data/paths.ini': Permission denied (os error 13)`,
    );
    expect(recorded()).toEqual({ version: '1.3', path: EXECUTABLE });
  });

  it('identifies an exact copy whose manifest lists a file of the same name in another folder first', async () => {
    host.serveManifest(
      game,
      '2.0',
      `<Manifest type="Full" version="2.0">
        <File name="Docs/readme.txt" package="core" checksum="${digest('docs readme')}"/>
        <File name="readme.txt" package="core" checksum="${digest('readme 2.0')}"/>
        <File name="game.exe" package="core" checksum="${digest('exe 2.0')}"/>
      </Manifest>`,
    );
    const current = testGame(testChannel({ 'current-version': '2.0' }));
    store.setGames([current]);
    for (const [name, text] of Object.entries({ 'Docs/readme.txt': 'docs readme', 'readme.txt': 'readme 2.0', 'game.exe': 'exe 2.0' })) {
      host.platform.addFile(`${FOLDER}/${name}`, text);
    }

    expect(await importNow(current)).toBe(ImportResult.VERSION_IDENTIFIED);
    expect(recorded().version).toBe('2.0');
  });

  it('is refused before any manifest is fetched or file written while the record on disk could not be read', async () => {
    addCopyOf('1.3');
    vi.spyOn(store, 'installedRecordRefusal').mockReturnValue(COPY_NOT_READ);
    host.platform.calls.length = 0;

    let failure: unknown;
    try {
      await importNow();
    } catch (error) {
      failure = error;
    }
    expect(errorText(failure)).toBe(`Error: Failed to import Outrider: Not started: ${COPY_NOT_READ}`);
    expect(host.platform.calls).toEqual([]);
    expect(triedVersions).toEqual([]);
    expect(recorded()).toEqual({ version: undefined, path: undefined });
    expect(store.isImportRunning()).toBe(false);
  });

  it('fails when the record cannot be saved on disk, and reports no success', async () => {
    addCopyOf('1.3');
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    refuseRecord('disk');

    let failure: unknown;
    try {
      await importNow();
    } catch (error) {
      failure = error;
    }
    expect(errorText(failure)).toBe('Error: Failed to import Outrider: the record of installed games could not be saved');
    expect(store.isImportRunning()).toBe(false);
  });

  it('reports success when local storage refuses the record but its copy on disk took it', async () => {
    addCopyOf('1.3');
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    refuseRecord('storage');

    await importNow();

    expect(store.games()[0].channels[0].installedVersion).toBe('1.3');
    expect(JSON.parse(host.platform.fileText(RECORD_COPY)!).installedGames).toEqual([
      expect.objectContaining({ channelId: store.games()[0].channels[0].id, version: '1.3' }),
    ]);
  });

  it('counts as running from its start to its end, so that no uninstall runs meanwhile', async () => {
    addCopyOf('1.3');
    const seen: boolean[] = [];
    const checksum = host.platform.commands.get('get_file_checksum')!;
    host.platform.commands.set('get_file_checksum', (args) => {
      seen.push(store.isInstallWorkRunning());
      return checksum(args);
    });
    await importNow();
    expect(seen.length).toBeGreaterThan(0);
    expect(seen.every(Boolean)).toBe(true);
    expect(store.isInstallWorkRunning()).toBe(false);
  });

  /** Makes the installed-games record fail: in local storage (full) or on disk (no space). */
  function refuseRecord(where: string): void {
    refuseInstalledRecord(where, host.platform.fs);
  }

  it('verifies a version whose list has no files at once', async () => {
    host.serveManifest(game, '2.0', '<Manifest type="Full" version="2.0"/>');
    expect(await firstValueFrom(service.verifyGameVersion(game, game.channels[0], FOLDER, '2.0'))).toBe(true);
    expect(progress).toEqual([]);
  });

  it('fails to verify a version whose manifests cannot be had', async () => {
    await expect(firstValueFrom(service.verifyGameVersion(game, game.channels[0], FOLDER, '9.9'))).rejects.toThrow(
      'Failed to read manifest.xml',
    );
  });

  describe('pickGameExecutable', () => {
    function pickWith(answer: string | null, index = 0): Promise<PickResult> {
      host.platform.dialogAnswers.push(answer);
      return firstValueFrom(service.pickGameExecutable(game, index));
    }

    it.each([
      ['/home/user/Games/Outrider/game.exe', true],
      ['/home/user/Games/Outrider/GAME.EXE', true],
      ['/home/user/Games/Outrider/game2.exe', true],
      ['C:\\Games\\Outrider\\Game_X.exe', true],
      ['/home/user/Games/Outrider/launcher.exe', false],
      ['/home/user/game.exe/readme.exe', false],
      [null, false],
      // An executable at the top of a drive would make the whole drive the game's folder.
      ['/game.exe', false],
      ['C:\\game.exe', false],
      ['game.exe', false],
    ])('for %j answers a pick: %s', async (answer, accepted) => {
      const result = await pickWith(answer);
      expect(result).toEqual(accepted ? { channel: game.channels[0], path: answer } : false);
    });

    it.each([
      ['/home/user/.wine-games/drive_c/game.exe', false],
      ['/home/user/.wine-games/dosdevices/c:/game.exe', false],
      ['/media/disc/game.exe', false],
      ['/home/user/.wine-games/drive_c/Games/Outrider/game.exe', true],
      ['/home/user/.wine-games/game.exe', true],
    ])("takes the drive roots of the games' world as drives: %j answers a pick: %s", async (answer, accepted) => {
      host.platform.driveRoots = ['/home/user/.wine-games/drive_c', '/home/user/.wine-games/dosdevices/c:', '/media/disc'];
      const result = await pickWith(answer);
      expect(result).toEqual(accepted ? { channel: game.channels[0], path: answer } : false);
    });

    it('asks for one existing executable file', async () => {
      await pickWith(null);
      expect(host.platform.callsNamed('dialog.open')[0]?.args).toEqual({
        directory: false,
        multiple: false,
        filters: [{ name: 'game.exe', extensions: ['exe'] }],
      });
    });

    it('fails for a channel index without a channel, without opening the dialog', async () => {
      await expect(pickWith('/x/game.exe', 3)).rejects.toThrow('The channel index 3 in Outrider does not exist!');
      expect(host.platform.callsNamed('dialog.open')).toHaveLength(0);
    });
  });
});

describe('ImportService version search', () => {
  it('stops when the manifests lead back to a version already tried', async () => {
    const bases: Record<string, string> = { '1.3': '1.2', '1.2': '1.3' };
    TestBed.configureTestingModule({
      providers: [
        {
          provide: ManifestService,
          useValue: {
            prepareFileList: (_game: unknown, _channel: unknown, version: string) =>
              of({ files: [{ name: 'game.exe', version, package: 'core' }], removedFiles: [], dependencies: [] }),
            convertListToLatestVersionOfFiles: (files: unknown[]) => files,
            convertFilesToVersionGroups: (files: { name: string; version: string }[]) =>
              files.map((file) => ({ version: file.version, files: [file.name] })),
            getPreviousGameVersion: (_game: unknown, version: string) => of(bases[version]),
          },
        },
        {
          provide: FileVerificationService,
          useValue: { verifyFiles: () => throwError(() => new Error("Failed to verify packages: Checksum check for 'game.exe' failed!")) },
        },
      ],
    });
    const game = testGame(testChannel());
    const found = await firstValueFrom(TestBed.inject(ImportService).findGameVersion(game, game.channels[0], FOLDER));
    expect(found).toBe('0.0.0.0');
  });
});
