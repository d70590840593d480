import { TestBed } from '@angular/core/testing';
import { firstValueFrom, of, throwError } from 'rxjs';

import { InstallPackage } from '../../services/install-status';
import { StoreService } from '../../services/store.service';
import { FileListEntry } from '../manifests/version-manifest';
import { FakePackageHost, PACKAGE_CACHE, testGame } from './package-host.fake';
import { PackageList, PackagePlan } from './package-plan';
import { PackageService } from './package.service';

const API_URL = 'https://launcher-api.corvane.invalid/apis/launcher/1/get-package';

const file = (name: string, version: string, pkg: string): FileListEntry => ({ name, version, package: pkg });

/** Lets pending promise work (and the downloads it starts) run. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function setUp() {
  const host = new FakePackageHost().configure();
  const game = testGame();
  const store = TestBed.inject(StoreService);
  store.setInstalledGame(game, game.channels[0]);
  return { host, game, store, service: TestBed.inject(PackageService) };
}

function entries(store: StoreService): Pick<InstallPackage, 'name' | 'version' | 'status' | 'downloaded'>[] {
  return (store.installStatus()?.packages ?? []).map(({ name, version, status, downloaded }) => ({ name, version, status, downloaded }));
}

describe('PackageService.buildPackageList', () => {
  const service = () => setUp().service;

  it.each([
    {
      what: 'files of one package and version give one package',
      files: [file('a', '1.1', 'core'), file('b', '1.1', 'core'), file('c', '1.1', 'core')],
      builds: [{ version: '1.1', packages: ['core.zip'] }],
    },
    {
      what: 'one package in two versions gives two builds, oldest first',
      files: [file('a', '1.1', 'core'), file('b', '1.2', 'core')],
      builds: [
        { version: '1.1', packages: ['core.zip'] },
        { version: '1.2', packages: ['core.zip'] },
      ],
    },
    {
      what: 'builds follow the first appearance of their versions, packages their pairs',
      files: [file('a', '1.1', 'data'), file('b', '1.2', 'patch'), file('c', '1.1', 'core'), file('d', '1.1', 'data')],
      builds: [
        { version: '1.1', packages: ['data.zip', 'core.zip'] },
        { version: '1.2', packages: ['patch.zip'] },
      ],
    },
    { what: 'no files give no builds', files: [], builds: [] },
  ])('$what', ({ files, builds }) => {
    expect(service().buildPackageList(files, ['tools.zip'])).toEqual({ builds, dependencies: ['tools.zip'] });
  });

  it('refuses an entry without package or version', () => {
    const broken = [file('a', '1.1', 'core'), { name: 'b', version: '1.1' } as FileListEntry];
    expect(() => service().buildPackageList(broken, [])).toThrowError(
      new Error('Failed to build package list: Error: The file list entry 1 has no package or version'),
    );
  });
});

describe('PackageService.filterForNeededPackages', () => {
  const list: PackageList = {
    builds: [
      { version: '1.0', packages: ['core.zip', 'data.zip'] },
      { version: '1.1', packages: ['core.zip'] },
    ],
    dependencies: ['tools.zip'],
  };

  it('asks for every package, skips the ones cached with the right size and publishes the list', async () => {
    const { host, game, store, service } = setUp();
    host.serveFile('core 1.0', 'core.zip', 'games', 'otr', '1.0');
    host.serveFile('data 1.0', 'data.zip', 'games', 'otr', '1.0');
    host.serveFile('core 1.1', 'core.zip', 'games', 'otr', '1.1');
    host.serveFile('tools', 'tools.zip', 'dependencies');
    host.platform.addFile(`${PACKAGE_CACHE}/games/otr/1.0/core.zip`, 'core 1.0');
    host.platform.addFile(`${PACKAGE_CACHE}/games/otr/1.0/data.zip`, 'data 1.');
    host.platform.addFile(`${PACKAGE_CACHE}/dependencies/tools.zip`, 'tools');

    const plan = await firstValueFrom(service.filterForNeededPackages(list, game));

    expect(host.detailRequests).toEqual([
      [
        { name: 'core.zip', category: 'games', subcategory: 'otr', version: '1.0' },
        { name: 'data.zip', category: 'games', subcategory: 'otr', version: '1.0' },
        { name: 'core.zip', category: 'games', subcategory: 'otr', version: '1.1' },
        { name: 'tools.zip', category: 'dependencies' },
      ],
    ]);
    expect(store.installStatus()?.packages).toEqual([
      { id: 0, name: 'core.zip', version: '1.0', size: 8, status: 'Downloaded', downloaded: 8 },
      { id: 1, name: 'data.zip', version: '1.0', size: 8, status: 'Pending', downloaded: 0 },
      { id: 2, name: 'core.zip', version: '1.1', size: 8, status: 'Pending', downloaded: 0 },
      { id: 3, name: 'tools.zip', version: '', size: 5, status: 'Downloaded', downloaded: 5 },
    ]);
    expect(plan).toEqual({
      needsDownload: [
        { name: 'data.zip', category: 'games', subcategory: 'otr', version: '1.0', size: 8 },
        { name: 'core.zip', category: 'games', subcategory: 'otr', version: '1.1', size: 8 },
      ],
      fullList: [
        { name: 'core.zip', category: 'games', subcategory: 'otr', version: '1.0' },
        { name: 'data.zip', category: 'games', subcategory: 'otr', version: '1.0' },
        { name: 'core.zip', category: 'games', subcategory: 'otr', version: '1.1' },
        { name: 'tools.zip', category: 'dependencies', subcategory: null, version: null },
      ],
    });
  });

  it('has each package downloaded with the size the details announced, so that no more is written', async () => {
    const { host, game, service } = setUp();
    host.serveFile('core 1.0', 'core.zip', 'games', 'otr', '1.0');
    host.serveFile('data 1.0 longer', 'data.zip', 'games', 'otr', '1.0');
    host.serveFile('core 1.1', 'core.zip', 'games', 'otr', '1.1');
    host.serveFile('tools', 'tools.zip', 'dependencies');

    await firstValueFrom(service.fetchPackages(await firstValueFrom(service.filterForNeededPackages(list, game))));
    expect(host.downloads.map(({ name, version, expectedSize }) => ({ name, version, expectedSize }))).toEqual([
      { name: 'core.zip', version: '1.0', expectedSize: 8 },
      { name: 'data.zip', version: '1.0', expectedSize: 15 },
      { name: 'core.zip', version: '1.1', expectedSize: 8 },
      { name: 'tools.zip', version: undefined, expectedSize: 5 },
    ]);

    // A file whose size nobody announced (a manifest) is fetched without one.
    host.serveFile('<manifest/>', 'manifest.xml', 'games', 'otr', '1.0');
    await firstValueFrom(service.downloadPackage('manifest.xml', 'games', 'otr', '1.0'));
    expect('expectedSize' in host.downloads.at(-1)!).toBe(false);
  });

  it('publishes an empty list and plans nothing for a version without files or dependencies', async () => {
    const { host, game, store, service } = setUp();
    store.setInstallPackages([{ id: 0, name: 'old.zip', version: '1', size: 1, status: 'Pending', downloaded: 0 }]);

    const plan = await firstValueFrom(service.filterForNeededPackages({ builds: [], dependencies: [] }, game));

    expect(plan).toEqual({ needsDownload: [], fullList: [] });
    expect(store.installStatus()?.packages).toEqual([]);
    expect(host.detailRequests).toEqual([]);
  });

  it.each([
    {
      what: 'a failed details request',
      reply: () => throwError(() => new Error('A package {"name":"core.zip"} has missing attributes!')),
      cause: 'Error: A package {"name":"core.zip"} has missing attributes!',
    },
    {
      what: 'a reply item that leads out of the package cache',
      reply: () => of([{ name: '../../escape.zip', category: 'games', subcategory: 'otr', version: '1.0', size: 3 }]),
      cause: `Error: Invalid path provided: ${PACKAGE_CACHE}/games/otr/1.0/../../escape.zip`,
    },
  ])('wraps $what', async ({ reply, cause }) => {
    const { host, game, service } = setUp();
    host.launcherApi.getPackageDetails = reply as never;
    await expect(firstValueFrom(service.filterForNeededPackages(list, game))).rejects.toThrowError(
      new Error(`Failed to verify packages for game otr: ${cause}`),
    );
  });

  it('gives the cache path only for a file of exactly the reply size', async () => {
    const { host, service } = setUp();
    const path = `${PACKAGE_CACHE}/games/otr/1.0/core.zip`;
    host.platform.addFile(path, '12345');
    const item = { name: 'core.zip', category: 'games', subcategory: 'otr', version: '1.0' };
    expect(await firstValueFrom(service.getPackagePathIfValid({ ...item, size: 5 }))).toBe(path);
    expect(await firstValueFrom(service.getPackagePathIfValid({ ...item, size: 6 }))).toBe('');
    expect(await firstValueFrom(service.getPackagePathIfValid({ ...item, version: '1.1', size: 5 }))).toBe('');
  });
});

describe('PackageService.downloadPackage', () => {
  it('sends the request with the API host, the bearer token and the cache destination', async () => {
    const { host, store, service } = setUp();
    host.serveFile('core', 'core.zip', 'games', 'otr', '1.0');
    store.setAccessToken('Bearer abc');

    expect(await firstValueFrom(service.downloadPackage('core.zip', 'games', 'otr', '1.0'))).toBe('core.zip');

    expect(host.platform.callsNamed('invoke:download_package')[0]?.args).toEqual({
      apiUrl: API_URL,
      name: 'core.zip',
      category: 'games',
      subcategory: 'otr',
      version: '1.0',
      bearertoken: 'Bearer abc',
      destination: `${PACKAGE_CACHE}/games/otr/1.0/core.zip`,
    });
    expect(host.platform.fileText(`${PACKAGE_CACHE}/games/otr/1.0/core.zip`)).toBe('core');
  });

  it('asks for a dependency by name and category only, signed out, and names no version on failure', async () => {
    const { host, service } = setUp();
    host.failures.set('dependencies///tools.zip', 'Request failed with status: 500 Internal Server Error');

    await expect(firstValueFrom(service.downloadPackage('tools.zip', 'dependencies', null, null))).rejects.toThrowError(
      new Error('Failed to save tools.zip (v): Request failed with status: 500 Internal Server Error'),
    );
    expect(host.downloads).toEqual([
      {
        apiUrl: API_URL,
        name: 'tools.zip',
        category: 'dependencies',
        bearertoken: '',
        destination: `${PACKAGE_CACHE}/dependencies/tools.zip`,
      },
    ]);
  });

  it('follows its own progress events and the package status', async () => {
    const { host, store, service } = setUp();
    host.hold = true;
    store.setInstallPackages([
      { id: 0, name: 'core.zip', version: '1.1', size: 100, status: 'Pending', downloaded: 0 },
      { id: 1, name: 'core.zip', version: '1.2', size: 100, status: 'Pending', downloaded: 0 },
      { id: 2, name: 'tools.zip', version: '', size: 50, status: 'Pending', downloaded: 0 },
    ]);
    host.serveFile('x', 'core.zip', 'games', 'otr', '1.2');
    host.serveFile('x', 'tools.zip', 'dependencies');
    const seen: string[] = [];
    const core = firstValueFrom(service.downloadPackage('core.zip', 'games', 'otr', '1.2', (bytes) => seen.push(`core ${bytes}`)));
    const tools = firstValueFrom(service.downloadPackage('tools.zip', 'dependencies', null, null, (bytes) => seen.push(`tools ${bytes}`)));
    await settle();

    expect(entries(store).map((entry) => entry.status)).toEqual(['Pending', 'Downloading', 'Downloading']);
    host.platform.emit('download-progress', { package: 'core.zip', version: '1.1', progress: 10 });
    host.platform.emit('download-progress', { package: 'core.zip', version: '1.2', progress: 20 });
    host.platform.emit('download-progress', { package: 'tools.zip', version: '1.2', progress: 30 });
    host.platform.emit('download-progress', { package: 'tools.zip', version: null, progress: 40 });
    expect(seen).toEqual(['core 20', 'tools 40']);

    host.held.forEach((held) => held.finish());
    await Promise.all([core, tools]);
    expect(entries(store)).toEqual([
      { name: 'core.zip', version: '1.1', status: 'Pending', downloaded: 0 },
      { name: 'core.zip', version: '1.2', status: 'Downloaded', downloaded: 100 },
      { name: 'tools.zip', version: '', status: 'Downloaded', downloaded: 50 },
    ]);
    expect(host.platform.listenerCount('download-progress')).toBe(0);
  });

  it('changes no install status entry for a manifest download', async () => {
    const { host, store, service } = setUp();
    const before = [{ id: 0, name: 'core.zip', version: '1.0', size: 9, status: 'Pending' as const, downloaded: 0 }];
    store.setInstallPackages(before);
    host.serveFile('<M/>', 'manifest.xml', 'games', 'otr', '1.0');
    await firstValueFrom(service.downloadPackage('manifest.xml', 'games', 'otr', '1.0'));
    expect(store.installStatus()?.packages).toEqual(before);
  });

  it('leaves no listener behind after a failure, even when the listener was registered late', async () => {
    const { host, service } = setUp();
    const listen = host.platform.listen.bind(host.platform);
    host.platform.listen = ((event: string, handler: never) =>
      new Promise((resolve) => setTimeout(() => resolve(listen(event, handler)), 20))) as typeof host.platform.listen;

    await expect(firstValueFrom(service.downloadPackage('core.zip', 'games', 'otr', '9.9', () => undefined))).rejects.toThrowError(
      new Error('Failed to save core.zip (v9.9): Request failed with status: 404 Not Found'),
    );
    expect(host.platform.listenerCount('download-progress')).toBe(0);
  });
});

describe('PackageService.fetchPackages', () => {
  function sixPackages(host: FakePackageHost, store: StoreService): PackagePlan {
    const names = ['p1', 'p2', 'p3', 'p4', 'p5', 'p6'].map((name) => `${name}.zip`);
    const refs = names.map((name) => ({ name, category: 'games', subcategory: 'otr', version: '1.0' }));
    for (const name of names) host.serveFile(`${name} bytes`, name, 'games', 'otr', '1.0');
    store.setInstallPackages(names.map((name, id) => ({ id, name, version: '1.0', size: 12, status: 'Pending', downloaded: 0 })));
    return { needsDownload: refs, fullList: [...refs, { name: 'tools.zip', category: 'dependencies', subcategory: null, version: null }] };
  }

  const heldNames = (host: FakePackageHost) => host.held.map((held) => held.request.name);

  it('runs at most four downloads at once, in order, and follows their progress', async () => {
    const { host, store, service } = setUp();
    host.hold = true;
    const plan = sixPackages(host, store);
    const fetched = firstValueFrom(service.fetchPackages(plan));
    await settle();
    expect(heldNames(host)).toEqual(['p1.zip', 'p2.zip', 'p3.zip', 'p4.zip']);

    host.platform.emit('download-progress', { package: 'p2.zip', version: '1.0', progress: 7 });
    expect(entries(store)[1]).toEqual({ name: 'p2.zip', version: '1.0', status: 'Downloading', downloaded: 7 });

    host.held[0].finish();
    await settle();
    expect(heldNames(host)).toHaveLength(5);
    expect(heldNames(host)[4]).toBe('p5.zip');
    host.held[2].finish();
    await settle();
    expect(heldNames(host)[5]).toBe('p6.zip');

    for (const held of host.held) held.finish();
    expect(await fetched).toEqual(plan.fullList);
    expect(entries(store).every((entry) => entry.status === 'Downloaded' && entry.downloaded === 12)).toBe(true);
    expect(host.platform.listenerCount('download-progress')).toBe(0);
  });

  it('answers the full list at once when everything is cached', async () => {
    const { host, service } = setUp();
    const fullList = [{ name: 'core.zip', category: 'games', subcategory: 'otr', version: '1.0' }];
    expect(await firstValueFrom(service.fetchPackages({ needsDownload: [], fullList }))).toEqual(fullList);
    expect(host.downloads).toEqual([]);
  });

  it('ends at the first failure and no longer follows the downloads still running', async () => {
    const { host, store, service } = setUp();
    host.hold = true;
    const plan = sixPackages(host, store);
    const fetched = firstValueFrom(service.fetchPackages(plan));
    await settle();
    host.held[0].finish();
    await settle();
    host.held[4].fail('Failed to write to file: No space left on device (os error 28)');

    await expect(fetched).rejects.toThrowError(
      new Error(
        'Failed to fetch packages: Error: Failed to save p5.zip (v1.0): Failed to write to file: No space left on device (os error 28)',
      ),
    );
    await settle();
    expect(heldNames(host)).toHaveLength(5);

    host.platform.emit('download-progress', { package: 'p2.zip', version: '1.0', progress: 9 });
    host.held[1].finish();
    await settle();
    expect(entries(store)[1]).toEqual({ name: 'p2.zip', version: '1.0', status: 'Downloading', downloaded: 0 });
    // The file still arrived, so the next attempt finds it by its size.
    expect(host.platform.fileText(`${PACKAGE_CACHE}/games/otr/1.0/p2.zip`)).toBe('p2.zip bytes');
  });

  it('starts a new download of a file only after the one still writing it has ended', async () => {
    const { host, store, service } = setUp();
    host.hold = true;
    const plan = sixPackages(host, store);
    const first = firstValueFrom(service.fetchPackages(plan));
    await settle();
    host.held[0].fail('Request failed with status: 500 Internal Server Error');
    await expect(first).rejects.toThrowError(/Failed to fetch packages/);

    const again = firstValueFrom(service.downloadPackage('p2.zip', 'games', 'otr', '1.0'));
    await settle();
    expect(heldNames(host)).toEqual(['p1.zip', 'p2.zip', 'p3.zip', 'p4.zip']);

    host.held[1].finish();
    await settle();
    expect(heldNames(host)).toEqual(['p1.zip', 'p2.zip', 'p3.zip', 'p4.zip', 'p2.zip']);
    host.held[4].finish();
    expect(await again).toBe('p2.zip');
  });
});
