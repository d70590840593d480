import { TestBed } from '@angular/core/testing';
import { firstValueFrom } from 'rxjs';

import { ChannelRecord } from '../../services/catalogue-records';
import { FakePackageHost, PACKAGE_CACHE, testChannel, testGame } from '../packages/package-host.fake';
import { ManifestService } from './manifest.service';

const MANIFESTS: Record<string, string> = {
  '1.0':
    '<Manifest type="Full" version="1.0"><File name="game.exe" package="core"/><File name="old.txt" package="core"/><File name="keep.txt" package="core"/></Manifest>',
  '1.1':
    '<Manifest type="Full" baseVersion="1.0" version="1.1"><File name="game.exe" package="core-1.1"/>' +
    '<File name="keep.txt" package="core-1.1"/><File name="gone.txt" package="core-1.1"/><File name="a.mix" package="data"/>' +
    '<Dependency name="tools.zip"/></Manifest>',
  '1.2':
    '<Manifest type="Patch" baseVersion="1.1" version="1.2"><File name="gone.txt" removedsince="1.2"/>' +
    '<File name="a.mix"><Patch package="a.mix.patch.1.2"/></File></Manifest>',
  '1.3':
    '<Manifest type="Patch" baseVersion="1.2" version="1.3"><File name="KEEP.txt" removedsince="1.3"/>' +
    '<File name="new.txt" package="core-1.3"/></Manifest>',
};

function setUp(channel: ChannelRecord, manifests: Record<string, string> = MANIFESTS) {
  const host = new FakePackageHost().configure();
  const game = testGame(channel);
  for (const [version, xml] of Object.entries(manifests)) host.serveManifest(game, version, xml);
  return { host, game, channel, service: TestBed.inject(ManifestService) };
}

it('asks for every manifest with a size limit that no real manifest reaches', async () => {
  const { host, game, channel, service } = setUp(testChannel({ installedVersion: '1.0' }));
  await firstValueFrom(service.fetchManifests(game, channel, '1.3'));
  const manifests = host.downloads.filter((request) => request.name === 'manifest.xml');
  expect(manifests.length).toBeGreaterThan(0);
  for (const request of manifests) expect(request['expectedSize']).toBe(16 * 1024 * 1024);
});

const versionsOf = (chain: Document[]) => chain.map((manifest) => manifest.documentElement.getAttribute('version'));

describe('ManifestService chains', () => {
  it.each([
    {
      installed: '1.2',
      chain: ['1.3'],
      downloads: ['1.3'],
      removed: ['KEEP.txt'],
    },
    {
      installed: '1.0',
      chain: ['1.1', '1.2', '1.3'],
      // The chain skipped 1.0 to 1.1, so the installed version's own list decides what goes.
      downloads: ['1.3', '1.2', '1.1', '1.0'],
      removed: ['old.txt', 'keep.txt'],
    },
    {
      installed: undefined,
      chain: ['1.1', '1.2', '1.3'],
      downloads: ['1.3', '1.2', '1.1'],
      removed: ['gone.txt', 'KEEP.txt'],
    },
    {
      installed: '1.3',
      chain: ['1.1', '1.2', '1.3'],
      downloads: ['1.3', '1.2', '1.1', '1.3', '1.2', '1.1'],
      removed: [],
    },
  ])('installs 1.3 over $installed', async ({ installed, chain, downloads, removed }) => {
    const { host, game, channel, service } = setUp(testChannel({ installedVersion: installed }));

    expect(versionsOf(await firstValueFrom(service.fetchManifests(game, channel)))).toEqual(chain);
    host.downloads.length = 0;

    const list = await firstValueFrom(service.prepareFileList(game, channel));
    expect(host.manifestDownloads()).toEqual(downloads);
    expect(list.removedFiles).toEqual(removed);
  });

  it('folds the chain of a new install into files and dependencies', async () => {
    const { game, channel, service } = setUp(testChannel());
    expect(await firstValueFrom(service.prepareFileList(game, channel))).toEqual({
      files: [
        { name: 'game.exe', version: '1.1', package: 'core-1.1' },
        { name: 'a.mix', version: '1.1', package: 'data' },
        { name: 'a.mix', version: '1.2', package: 'a.mix.patch.1.2' },
        { name: 'new.txt', version: '1.3', package: 'core-1.3' },
      ],
      removedFiles: ['gone.txt', 'KEEP.txt'],
      dependencies: ['tools.zip'],
    });
  });

  it('downloads every manifest anew into the package cache, without progress', async () => {
    const { host, game, channel, service } = setUp(testChannel({ 'current-version': '1.1' }));
    const cached = `${PACKAGE_CACHE}/games/otr/1.1/manifest.xml`;
    host.platform.addFile(cached, '<Manifest type="Patch" baseVersion="0.9" version="1.1"/>');

    const chain = await firstValueFrom(service.fetchManifests(game, channel));

    expect(versionsOf(chain)).toEqual(['1.1']);
    expect(host.platform.fileText(cached)).toBe(MANIFESTS['1.1']);
    expect(host.downloads).toEqual([
      expect.objectContaining({ name: 'manifest.xml', category: 'games', subcategory: 'otr', version: '1.1', destination: cached }),
    ]);
    expect(host.platform.callsNamed('event.listen')).toHaveLength(0);
  });

  it('starts the chain at a given version', async () => {
    const { game, channel, service } = setUp(testChannel());
    expect(versionsOf(await firstValueFrom(service.fetchManifests(game, channel, '1.2')))).toEqual(['1.1', '1.2']);
  });

  it.each<{ what: string; manifests: Record<string, string>; start: string; downloads: string[]; cause: string }>([
    {
      what: 'a manifest that names itself as base',
      manifests: { '1.3': '<M type="Patch" baseVersion="1.3" version="1.3"/>' },
      start: '1.3',
      downloads: ['1.3', '1.3'],
      cause: 'Error: Infinite manifest base version loop detected: 1.3 points to 1.3 as base',
    },
    {
      what: 'two manifests based on each other',
      manifests: {
        '1.4': '<M type="Patch" baseVersion="1.5" version="1.4"/>',
        '1.5': '<M type="Patch" baseVersion="1.4" version="1.5"/>',
      },
      start: '1.4',
      downloads: ['1.4', '1.5'],
      cause: 'Error: Infinite manifest base version loop detected: 1.5 points to 1.4 as base',
    },
    {
      what: 'a manifest without type',
      manifests: { '1.3': '<M version="1.3"/>' },
      start: '1.3',
      downloads: ['1.3'],
      cause: 'Error: The manifest file for version: 1.3 has no type attribute!',
    },
    {
      what: 'a Patch manifest without base version',
      manifests: { '1.3': '<M type="Patch" version="1.3"/>' },
      start: '1.3',
      downloads: ['1.3'],
      cause: 'Error: The manifest file for version: 1.3 has no baseVersion attribute!',
    },
    {
      what: 'a manifest of an unknown type',
      manifests: { '1.3': '<M type="Delta" baseVersion="1.2" version="1.3"/>' },
      start: '1.3',
      downloads: ['1.3'],
      cause: 'Error: The manifest file for version: 1.3 has an unknown type attribute: Delta!',
    },
    {
      what: 'a manifest that is not well-formed',
      manifests: { '1.3': '<M type="Full" version="1.3">' },
      start: '1.3',
      downloads: ['1.3'],
      cause: 'Error: The manifest file for version: 1.3 is not well-formed XML',
    },
    {
      what: 'a version the package service lacks',
      manifests: { '1.3': '<M type="Patch" baseVersion="1.2" version="1.3"/>' },
      start: '1.3',
      downloads: ['1.3', '1.2'],
      cause: 'Error: Failed to save manifest.xml (v1.2): Request failed with status: 404 Not Found',
    },
    {
      what: 'a base version that leads out of the package cache',
      manifests: { '1.3': '<M type="Patch" baseVersion="../../../escape" version="1.3"/>' },
      start: '1.3',
      downloads: ['1.3'],
      cause: `Error: Failed to save manifest.xml (v../../../escape): Error: Invalid path provided: ${PACKAGE_CACHE}/games/otr/../../../escape/manifest.xml`,
    },
  ])('fails the chain on $what', async ({ manifests, start, downloads, cause }) => {
    const { host, game, channel, service } = setUp(testChannel(), manifests);
    await expect(firstValueFrom(service.fetchManifests(game, channel, start))).rejects.toThrowError(
      new Error(`Failed to read manifest.xml: ${cause}`),
    );
    expect(host.manifestDownloads()).toEqual(downloads);
  });

  it('fails an update when the installed version cannot be fetched, with the chain message', async () => {
    const { game, channel, service } = setUp(testChannel({ installedVersion: '0.9' }));
    await expect(firstValueFrom(service.prepareFileList(game, channel))).rejects.toThrowError(
      new Error('Failed to read manifest.xml: Error: Failed to save manifest.xml (v0.9): Request failed with status: 404 Not Found'),
    );
  });

  it('passes folding failures on unwrapped', async () => {
    const { game, channel, service } = setUp(testChannel({ 'current-version': '2.0' }), {
      '2.0': '<M type="Full" version="2.0"><File name="a.txt"/></M>',
    });
    await expect(firstValueFrom(service.prepareFileList(game, channel))).rejects.toThrowError(
      new Error('a.txt in manifest 2.0 has no package attribute!'),
    );
  });

  it('lists each installed file that the new list lacks once, ignoring case', async () => {
    const { game, channel, service } = setUp(testChannel({ installedVersion: '1.2' }));
    const removed = await firstValueFrom(
      service.getFileDiffListVsInstalledVersion(game, channel, [{ name: 'GAME.EXE', version: '2.0', package: 'core' }]),
    );
    // 1.2's files: game.exe, keep.txt, a.mix (twice: whole file and patch).
    expect(removed).toEqual(['keep.txt', 'a.mix']);
  });

  it('reads the previous version from the cached manifest without downloading', async () => {
    const { host, game, service } = setUp(testChannel());
    host.platform.addFile(`${PACKAGE_CACHE}/games/otr/1.2/manifest.xml`, MANIFESTS['1.2']);
    host.platform.addFile(`${PACKAGE_CACHE}/games/otr/1.0/manifest.xml`, MANIFESTS['1.0']);

    expect(await firstValueFrom(service.getPreviousGameVersion(game, '1.2'))).toBe('1.1');
    expect(await firstValueFrom(service.getPreviousGameVersion(game, '1.0'))).toBe('0.0.0.0');
    await expect(firstValueFrom(service.getPreviousGameVersion(game, '1.1'))).rejects.toMatch(/No such file/);
    expect(host.downloads).toEqual([]);
  });
});
