import { ApplicationInitStatus } from '@angular/core';
import { TestBed } from '@angular/core/testing';

import { ApplicationRecord } from './catalogue-records';
import { channelOf, gameOf } from './catalogue-records.testing';
import { InstallPackage } from './install-status';
import { PLATFORM } from './platform';
import { FakePlatform } from './platform.fake';
import { storedServerRecord } from './server-cache';
import { busyHubList } from './server-cache.testing';
import { ServerRecord } from './server-record';
import { RECORD_COPY_READ_TIMEOUT_MS } from './installed-games-record';
import { CREDENTIAL_READ_TIMEOUT_MS, provideStoreReady, StoreService } from './store.service';

/** Credential store in memory; records which calls were made, never their values. */
class MemoryCredentialStore {
  token: string | null = null;
  readonly calls: string[] = [];
  get = vi.fn(async (): Promise<string | null> => {
    this.calls.push('get');
    return this.token;
  });
  set = vi.fn(async (token: string): Promise<void> => {
    this.calls.push('set');
    this.token = token;
  });
  delete = vi.fn(async (): Promise<void> => {
    this.calls.push('delete');
    this.token = null;
  });
}

function createStore(credential: Partial<MemoryCredentialStore>): StoreService {
  TestBed.resetTestingModule();
  TestBed.configureTestingModule({ providers: [{ provide: PLATFORM, useValue: { credential } }] });
  return TestBed.inject(StoreService);
}

async function openStore(credential: Partial<MemoryCredentialStore>): Promise<StoreService> {
  const store = createStore(credential);
  await store.ready;
  return store;
}

function catalogueGame(id: string, channelIds: string[]): ApplicationRecord {
  return gameOf(id, {
    name: `Game ${id}`,
    type: 'crv-game',
    channels: channelIds.map((channelId) =>
      channelOf({ id: channelId, name: channelId, 'current-version': '2.0.0.0', serverchannel: channelId }),
    ),
    data: { colour: '#336699' },
  });
}

const server: ServerRecord = {
  id: 's1',
  game: 'imr',
  channel: 'release',
  address: '127.0.0.1',
  port: 7777,
  region: 'Europe',
  status: { name: 'Iron Meridian #1', map: 'IM_Dunes', numplayers: 1, maxplayers: 16, password: false, teams: [], players: [] },
};

/** A server with only what the stored copy of the list keeps. */
const storedServer: ServerRecord = {
  ...server,
  status: { name: 'Iron Meridian #1', map: 'IM_Dunes', numplayers: 1, maxplayers: 16, password: false },
};

let credential: MemoryCredentialStore;

beforeEach(() => {
  localStorage.clear();
  credential = new MemoryCredentialStore();
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('persisted values', () => {
  const cases: {
    key: string;
    write: (store: StoreService) => void;
    read: (store: StoreService) => unknown;
    expected: unknown;
    storedText: string;
  }[] = [
    {
      key: 'gameInstallBasePath',
      write: (s) => s.setGameInstallBasePath('/home/u/Games & "more"'),
      read: (s) => s.gameInstallBasePath(),
      expected: '/home/u/Games & "more"',
      storedText: '/home/u/Games & "more"',
    },
    { key: 'nickname', write: (s) => s.setNickname('Ridge'), read: (s) => s.nickName(), expected: 'Ridge', storedText: 'Ridge' },
    { key: 'gameTab', write: (s) => s.setGameTab('imr'), read: (s) => s.gameTab(), expected: 'imr', storedText: 'imr' },
    {
      key: 'gameChannel',
      write: (s) => s.setGameChannel('testing'),
      read: (s) => s.gameChannel(),
      expected: 'testing',
      storedText: 'testing',
    },
    {
      key: 'gameIcons',
      write: (s) => {
        s.setCachedGameIcon('data:image/x-icon;base64,AA', { id: 'imr' });
        s.setCachedGameIcon('data:image/x-icon;base64,BB', { id: 'sfl' });
      },
      read: (s) => s.cachedGameIcons(),
      expected: { 'imr.ico': 'data:image/x-icon;base64,AA', 'sfl.ico': 'data:image/x-icon;base64,BB' },
      storedText: '{"imr.ico":"data:image/x-icon;base64,AA","sfl.ico":"data:image/x-icon;base64,BB"}',
    },
    {
      key: 'cachedServers',
      write: (s) => s.setCachedServers([storedServer]),
      read: (s) => s.cachedServers(),
      expected: [storedServer],
      storedText: JSON.stringify([storedServer]),
    },
    {
      key: 'showServerDetails',
      write: (s) => s.setServerdetailsShown(true),
      read: (s) => s.isServerdetailsShown(),
      expected: true,
      storedText: 'true',
    },
    {
      key: 'excludedServerGames',
      write: (s) => s.setExcludedServerGames(['imr', 'otr']),
      read: (s) => s.excludedServerGames(),
      expected: ['imr', 'otr'],
      storedText: '["imr","otr"]',
    },
    {
      key: 'excludedServerRegions',
      write: (s) => s.setExcludedServerRegions(['Europe']),
      read: (s) => s.excludedServerRegions(),
      expected: ['Europe'],
      storedText: '["Europe"]',
    },
  ];

  it.each(cases)('$key is written at once and read back by the next store', async ({ key, write, read, expected, storedText }) => {
    const first = await openStore(credential);
    write(first);
    expect(localStorage.getItem(key)).toBe(storedText);
    expect(read(first)).toEqual(expected);

    const second = await openStore(credential);
    expect(read(second)).toEqual(expected);
  });

  it('starts from the initial values when nothing is stored, and writes no key', async () => {
    const store = await openStore(credential);
    expect({
      gameInstallBasePath: store.gameInstallBasePath(),
      nickName: store.nickName(),
      gameTab: store.gameTab(),
      gameChannel: store.gameChannel(),
      cachedGameIcons: store.cachedGameIcons(),
      cachedServers: store.cachedServers(),
      isServerdetailsShown: store.isServerdetailsShown(),
      excludedServerGames: store.excludedServerGames(),
      excludedServerRegions: store.excludedServerRegions(),
      refreshToken: store.refreshToken(),
      games: store.games(),
      userid: store.userid(),
      installStatus: store.installStatus(),
    }).toEqual({
      gameInstallBasePath: '',
      nickName: '',
      gameTab: '',
      gameChannel: '',
      cachedGameIcons: {},
      cachedServers: [],
      isServerdetailsShown: false,
      excludedServerGames: [],
      excludedServerRegions: [],
      refreshToken: '',
      games: [],
      userid: 0,
      installStatus: null,
    });
    expect(localStorage.length).toBe(0);
  });

  it.each([
    ['true', true],
    ['false', false],
    ['TRUE', false],
    ['1', false],
    ['', false],
  ])('reads showServerDetails "%s" as %s', async (text, shown) => {
    localStorage.setItem('showServerDetails', text);
    expect((await openStore(credential)).isServerdetailsShown()).toBe(shown);
  });

  it('stores a busy hub list for the next start and leaves room for the other values', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const hub = busyHubList(5000);
    const first = await openStore(credential);
    expect(first.setCachedServers(hub)).toBe(true);
    // This run keeps the list whole.
    expect(first.cachedServers()).toEqual(hub);
    // A large icon still finds room.
    expect(first.setCachedGameIcon(`data:image/x-icon;base64,${'A'.repeat(1_000_000)}`, { id: 'imr' })).toBe(true);

    const stored = (await openStore(credential)).cachedServers();
    expect(stored.length).toBeGreaterThan(4000);
    expect(stored).toEqual(hub.slice(0, stored.length).map(storedServerRecord));
    expect(warn).toHaveBeenCalledWith(expect.stringContaining(`Storing the first ${stored.length} of 5000 servers`));
    warn.mockRestore();
  });

  it('keeps the installed channels across stores, merged into the next catalogue', async () => {
    const catalogue = [catalogueGame('imr', ['release', 'testing'])];
    const first = await openStore(credential);
    first.setGames(catalogue);
    first.updateIsGameInstalled('imr', 'testing', '1.5.0.0', '/g/imr/game.exe');

    const second = await openStore(credential);
    expect(second.games()).toEqual([]);
    second.setGames(catalogue);
    expect(second.games()[0].channels[1]).toMatchObject({ installedVersion: '1.5.0.0', importPath: '/g/imr/game.exe' });
    expect(second.games()[0].channels[0].installedVersion).toBeUndefined();
  });

  it('keeps an installed channel whose catalogue settings came as null, and stores those settings as absent', async () => {
    const game = catalogueGame('imr', ['release']);
    const channel = { ...game.channels[0], usesOtrFolder: null, 'registry-override': null, 'render-height-limit': null };
    const catalogue = [{ ...game, channels: [channel] }] as unknown as ApplicationRecord[];
    const first = await openStore(credential);
    first.setGames(catalogue);
    first.updateIsGameInstalled('imr', 'release', '2.0.0.0');
    expect(Object.keys(JSON.parse(localStorage.getItem('installedGames') ?? '')[0])).not.toContain('registryOverride');

    const second = await openStore(credential);
    second.setGames(catalogue);
    expect(second.games()[0].channels[0].installedVersion).toBe('2.0.0.0');
  });

  it('reads a stored entry with null settings as one without them', async () => {
    localStorage.setItem(
      'installedGames',
      JSON.stringify([
        { gameId: 'gone', channelId: 'release', version: '1.0.0.0', path: null, registryOverride: null, renderHeightLimit: null },
      ]),
    );
    const store = await openStore(credential);
    store.setGames([]);
    expect(store.games()[0].channels[0]).toEqual({
      id: 'release',
      name: 'release',
      'current-version': '1.0.0.0',
      installedVersion: '1.0.0.0',
      isLeftoverChannel: true,
    });
  });
});

describe('damaged stored values', () => {
  // How each JSON key is read and written on purpose.
  const access: Record<string, { read: (s: StoreService) => unknown; write: (s: StoreService) => void }> = {
    gameIcons: { read: (s) => s.cachedGameIcons(), write: (s) => s.setCachedGameIcon('data:,', { id: 'a' }) },
    cachedServers: { read: (s) => s.cachedServers(), write: (s) => s.setCachedServers([server]) },
    excludedServerGames: { read: (s) => s.excludedServerGames(), write: (s) => s.setExcludedServerGames(['x']) },
    excludedServerRegions: { read: (s) => s.excludedServerRegions(), write: (s) => s.setExcludedServerRegions(['x']) },
  };
  const damagedValues: { key: string; damaged: string; initial: unknown }[] = [
    { key: 'gameIcons', damaged: '{"imr.ico":', initial: {} },
    { key: 'gameIcons', damaged: '["data:,"]', initial: {} },
    { key: 'gameIcons', damaged: '{"imr.ico":5}', initial: {} },
    { key: 'cachedServers', damaged: 'not json', initial: [] },
    { key: 'cachedServers', damaged: '[1,2]', initial: [] },
    { key: 'excludedServerGames', damaged: '{"a":1}', initial: [] },
    { key: 'excludedServerGames', damaged: 'null', initial: [] },
    { key: 'excludedServerRegions', damaged: '["Europe", 3]', initial: [] },
  ];

  it.each(damagedValues)(
    '$key holding $damaged reads as missing and stays until the store writes the key',
    async ({ key, damaged, initial }) => {
      const { read, write } = access[key];
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      localStorage.setItem(key, damaged);

      const store = await openStore(credential);
      expect(read(store)).toEqual(initial);
      expect(localStorage.getItem(key)).toBe(damaged);
      expect(warn).toHaveBeenCalledWith(expect.stringContaining(`"${key}"`));
      expect(warn.mock.calls.flat().join(' ')).not.toContain(damaged);

      write(store);
      expect(localStorage.getItem(key)).not.toBe(damaged);
      expect(read(await openStore(credential))).not.toEqual(initial);
    },
  );

  it.each(['[{"gameId":"imr"', '[{"gameId":"imr","channelId":"release"}]', '{"gameId":"imr"}'])(
    'a damaged installed-games record %s is not merged nor rewritten by setGames, but by a later install',
    async (damaged) => {
      vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      localStorage.setItem('installedGames', damaged);
      const catalogue = [catalogueGame('imr', ['release'])];

      const store = await openStore(credential);
      store.setGames(catalogue);
      expect(store.games()).toEqual(catalogue);
      expect(localStorage.getItem('installedGames')).toBe(damaged);

      store.updateIsGameInstalled('imr', 'release', '2.0.0.0');
      expect(JSON.parse(localStorage.getItem('installedGames') ?? '')).toEqual([
        expect.objectContaining({ gameId: 'imr', channelId: 'release', version: '2.0.0.0' }),
      ]);
    },
  );
});

describe('the catalogue and the installed-games record', () => {
  it('without a stored record keeps the catalogue as passed in and writes no key', async () => {
    const catalogue = Object.freeze([catalogueGame('imr', ['release'])]);
    const store = await openStore(credential);
    store.setGames(catalogue);
    expect(store.games()).toEqual(catalogue);
    expect(localStorage.getItem('installedGames')).toBeNull();
  });

  it('adds a leftover game with its cached icon and rewrites the record in catalogue order', async () => {
    localStorage.setItem(
      'installedGames',
      JSON.stringify([
        { gameId: 'gone', channelId: 'release', version: '1.0.0.0', gameName: 'Gone', channelName: 'Release', colour: '#111111' },
        { gameId: 'imr', channelId: 'release', version: '1.9.0.0', colour: '#336699' },
      ]),
    );
    localStorage.setItem('gameIcons', JSON.stringify({ 'gone.ico': 'data:image/x-icon;base64,GG' }));
    const store = await openStore(credential);

    store.setGames([catalogueGame('imr', ['release'])]);

    expect(store.games().map((g) => [g.id, g.icon, g.channels[0].installedVersion])).toEqual([
      ['imr', undefined, '1.9.0.0'],
      ['gone', 'data:image/x-icon;base64,GG', '1.0.0.0'],
    ]);
    expect(JSON.parse(localStorage.getItem('installedGames') ?? '').map((e: { gameId: string }) => e.gameId)).toEqual(['imr', 'gone']);
  });

  it('forgets an uninstalled leftover game in the record as well', async () => {
    localStorage.setItem('installedGames', JSON.stringify([{ gameId: 'gone', channelId: 'release', version: '1.0.0.0' }]));
    const store = await openStore(credential);
    store.setGames([]);
    store.updateIsGameInstalled('gone', 'release');
    expect(store.games()).toEqual([]);
    expect(localStorage.getItem('installedGames')).toBe('[]');
  });
});

describe('installed-games records with unusable parts', () => {
  it.each([
    {
      case: 'numbers and booleans in text fields, as older versions wrote them',
      stored: [
        {
          gameId: 'imr',
          channelId: 'release',
          version: '1.9.0.0',
          serverchannel: 5,
          usesOtrFolder: true,
          colour: 123456,
          registryOverride: false,
        },
      ],
      installed: ['1.9.0.0', undefined],
      settings: { serverchannel: '5', usesOtrFolder: 'true', 'registry-override': 'false' },
    },
    {
      case: 'one entry without a version beside a good one',
      stored: [
        { gameId: 'imr', channelId: 'release' },
        { gameId: 'imr', channelId: 'testing', version: '1.5.0.0' },
      ],
      installed: [undefined, '1.5.0.0'],
      settings: {},
    },
    {
      case: 'an element that is no record, and a field that is a list',
      stored: [null, 'imr', { gameId: 'imr', channelId: 'release', version: '1.9.0.0', usesOtrFolder: ['x'], renderHeightLimit: {} }],
      installed: ['1.9.0.0', undefined],
      settings: {},
    },
  ])('keeps what can be read of $case', async ({ stored, installed, settings }) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    localStorage.setItem('installedGames', JSON.stringify(stored));
    const store = await openStore(credential);
    store.setGames([catalogueGame('imr', ['release', 'testing'])]);

    expect(store.games()).toHaveLength(1);
    expect(store.games()[0].channels.map((channel) => channel.installedVersion)).toEqual(installed);
    // The catalogue's own settings stay; only the record's installed state is merged.
    expect(store.games()[0].channels[0]).not.toHaveProperty('usesOtrFolder');
    const rewritten = JSON.parse(localStorage.getItem('installedGames')!);
    expect(rewritten.map((entry: { channelId: string }) => entry.channelId)).toEqual(
      installed.flatMap((version, index) => (version === undefined ? [] : [['release', 'testing'][index]])),
    );
    if (Object.keys(settings).length > 0) {
      localStorage.setItem('installedGames', JSON.stringify(stored));
      const leftover = await openStore(credential);
      leftover.setGames([]);
      expect(leftover.games()[0].channels[0]).toMatchObject(settings);
    }
  });
});

describe('the copy of the installed-games record on disk', () => {
  const COPY = '/home/user/.local/share/com.corvane.launcher/installed-games.json';
  let platform: FakePlatform;

  beforeEach(() => {
    platform = new FakePlatform();
  });

  async function start(): Promise<StoreService> {
    TestBed.resetTestingModule();
    TestBed.configureTestingModule({ providers: [{ provide: PLATFORM, useValue: platform }] });
    const store = TestBed.inject(StoreService);
    await store.ready;
    store.setGames([catalogueGame('imr', ['release'])]);
    return store;
  }

  // A start whose read of the copy is still out when the start's time limit
  // has passed (on fake timers), with a second channel to record.
  async function startPastTheLimit(): Promise<StoreService> {
    TestBed.resetTestingModule();
    TestBed.configureTestingModule({ providers: [{ provide: PLATFORM, useValue: platform }] });
    const store = TestBed.inject(StoreService);
    await vi.advanceTimersByTimeAsync(RECORD_COPY_READ_TIMEOUT_MS);
    await store.ready;
    store.setGames([catalogueGame('imr', ['release', 'beta'])]);
    return store;
  }

  it('is written whole before an install is reported, and replaces a local record that is missing or older', async () => {
    const first = await start();
    expect(await first.updateIsGameInstalled('imr', 'release', '1.0.0.0')).toBe(true);
    const olderLocal = { ...localStorage } as Record<string, string>;
    expect(await first.updateIsGameInstalled('imr', 'release', '2.0.0.0')).toBe(true);
    expect(JSON.parse(platform.fileText(COPY)!)).toEqual({
      revision: 2,
      installedGames: [expect.objectContaining({ gameId: 'imr', channelId: 'release', version: '2.0.0.0' })],
    });
    expect(platform.fileText(`${COPY}.new`)).toBeUndefined();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);

    // Local storage lost its last write.
    localStorage.clear();
    for (const [key, value] of Object.entries(olderLocal)) localStorage.setItem(key, value);
    expect((await start()).games()[0].channels[0].installedVersion).toBe('2.0.0.0');

    // Local storage lost the record altogether.
    localStorage.clear();
    expect((await start()).games()[0].channels[0].installedVersion).toBe('2.0.0.0');
  });

  it('gives way to a local record that is as new or newer, and to none when it is damaged', async () => {
    const first = await start();
    await first.updateIsGameInstalled('imr', 'release', '1.0.0.0');
    const copy = platform.fileText(COPY)!;
    await first.updateIsGameInstalled('imr', 'release', '3.0.0.0');
    platform.addFile(COPY, copy);
    expect((await start()).games()[0].channels[0].installedVersion).toBe('3.0.0.0');

    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    for (const damaged of ['{"revision":', '{"revision":9,"installedGames":{}}', '[]']) {
      platform.addFile(COPY, damaged);
      expect((await start()).games()[0].channels[0].installedVersion).toBe('3.0.0.0');
    }
  });

  it.each([
    ['not JSON', '[{"gameId":"imr",'],
    ['not a list', '{"imr":"1.0.0.0"}'],
    ['a list with an unreadable entry', '[{"gameId":"imr","channelId":"release"}]'],
  ])('wins over a local record at the same revision that is %s, and the next install keeps both', async (_label, damaged) => {
    const first = await start();
    await first.updateIsGameInstalled('imr', 'release', '1.0.0.0');
    localStorage.setItem('installedGames', damaged);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);

    const next = await start();
    expect(next.games()[0].channels[0].installedVersion).toBe('1.0.0.0');
    next.setGames([catalogueGame('imr', ['release', 'beta'])]);
    expect(await next.updateIsGameInstalled('imr', 'beta', '2.0.0.0')).toBe(true);

    const kept = [
      expect.objectContaining({ channelId: 'release', version: '1.0.0.0' }),
      expect.objectContaining({ channelId: 'beta', version: '2.0.0.0' }),
    ];
    expect(JSON.parse(localStorage.getItem('installedGames')!)).toEqual(kept);
    expect(JSON.parse(platform.fileText(COPY)!).installedGames).toEqual(kept);
  });

  it.each([
    ['does not answer', () => new Promise<string>(() => undefined), 'has not been read yet'],
    ['fails', () => Promise.reject('failed to read file: Input/output error (os error 5)'), 'could not be read at start'],
  ])('is never written over while its read %s, and a write says why', async (_label, read, why) => {
    const first = await start();
    await first.updateIsGameInstalled('imr', 'release', '1.0.0.0');
    const copy = platform.fileText(COPY);
    localStorage.clear();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const readTextFile = platform.fs.readTextFile;
    platform.fs.readTextFile = (path) => (path === COPY ? read() : readTextFile(path));
    vi.useFakeTimers();
    const store = await startPastTheLimit();

    expect(await store.updateIsGameInstalled('imr', 'beta', '2.0.0.0')).toBe(false);
    expect(store.installedRecordRefusal()).toContain(why);
    expect(platform.fileText(COPY)).toBe(copy);
    expect(localStorage.getItem('installedGames')).toBeNull();
  });

  it.each([
    ['a folder in its place', (p: FakePlatform) => p.addFolder(COPY), `failed to read file '${COPY}': Is a directory (os error 21)`],
    [
      'a file this account may not read',
      (p: FakePlatform) => {
        p.addFile(COPY, JSON.stringify({ revision: 1, installedGames: [] }));
        const readTextFile = p.fs.readTextFile;
        p.fs.readTextFile = (path) =>
          path === COPY ? Promise.reject(`failed to read file '${COPY}': Permission denied (os error 13)`) : readTextFile(path);
      },
      `failed to read file '${COPY}': Permission denied (os error 13)`,
    ],
  ])('that cannot be read at start (%s) is made known with where and why as soon as the store is ready', async (_label, spoil, cause) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    spoil(platform);
    const store = await start();
    expect(store.installedRecordUnreadable()).toEqual({ file: COPY, cause });
    expect(store.installedRecordRefusal()).toContain('could not be read at start');

    // A readable copy: nothing to tell.
    platform = new FakePlatform();
    expect((await start()).installedRecordUnreadable()).toBeNull();
  });

  describe('read past the time limit of the start', () => {
    let answer: (text: string) => void;
    let fail: (failure: string) => void;

    async function startSlow(): Promise<StoreService> {
      vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      const readTextFile = platform.fs.readTextFile;
      platform.fs.readTextFile = (path) =>
        path === COPY
          ? new Promise<string>((resolve, reject) => {
              answer = resolve;
              fail = reject;
            })
          : readTextFile(path);
      vi.useFakeTimers();
      return startPastTheLimit();
    }

    afterEach(() => {
      vi.useRealTimers();
    });

    it('is taken when it reads whole: its newer record reaches the games shown, and recording goes on', async () => {
      platform.addFile(COPY, '');
      const store = await startSlow();
      expect(store.games()[0].channels[0].installedVersion).toBeUndefined();
      expect(store.installedRecordRefusal()).toContain('has not been read yet');

      answer(JSON.stringify({ revision: 4, installedGames: [{ gameId: 'imr', channelId: 'release', version: '1.0.0.0' }] }));
      await vi.advanceTimersByTimeAsync(0);
      expect(store.games()[0].channels[0].installedVersion).toBe('1.0.0.0');
      expect(store.installedRecordRefusal()).toBeNull();
      expect(store.installedRecordUnreadable()).toBeNull();

      expect(await store.updateIsGameInstalled('imr', 'beta', '2.0.0.0')).toBe(true);
      expect(JSON.parse(platform.fileText(COPY)!)).toEqual({
        revision: expect.any(Number),
        installedGames: [
          expect.objectContaining({ channelId: 'release', version: '1.0.0.0' }),
          expect.objectContaining({ channelId: 'beta', version: '2.0.0.0' }),
        ],
      });
    });

    it('that fails is made known, and recording stays off', async () => {
      platform.addFile(COPY, '');
      const store = await startSlow();
      expect(store.installedRecordUnreadable()).toBeNull();
      fail(`failed to read file '${COPY}': Input/output error (os error 5)`);
      await vi.advanceTimersByTimeAsync(0);
      expect(store.installedRecordUnreadable()).toEqual({
        file: COPY,
        cause: `failed to read file '${COPY}': Input/output error (os error 5)`,
      });
      expect(store.installedRecordRefusal()).toContain('could not be read at start');
      expect(await store.updateIsGameInstalled('imr', 'beta', '2.0.0.0')).toBe(false);
      expect(platform.fileText(COPY)).toBe('');
    });
  });

  it('reports a record that could not be saved on disk, though local storage took it', async () => {
    const store = await start();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    platform.fs.writeFile = () => Promise.reject('failed to write file: No space left on device (os error 28)');
    expect(await store.updateIsGameInstalled('imr', 'release', '1.0.0.0')).toBe(false);
  });
});

describe('the refresh token', () => {
  it('is kept in the credential store only and read back by the next store', async () => {
    const first = await openStore(credential);
    await first.setRefreshToken('signed-in-token');

    const second = await openStore(credential);
    expect(second.refreshToken()).toBe('signed-in-token');
    const storedTexts = Array.from({ length: localStorage.length }, (_, i) => localStorage.getItem(localStorage.key(i) ?? ''));
    expect(storedTexts.join(' ')).not.toContain('signed-in-token');
  });

  it('moves a token left in local storage to the credential store once', async () => {
    localStorage.setItem('refreshToken', 'legacy-token');

    const first = await openStore(credential);
    expect(first.refreshToken()).toBe('legacy-token');
    expect(credential.token).toBe('legacy-token');
    expect(localStorage.getItem('refreshToken')).toBeNull();

    const second = await openStore(credential);
    expect(second.refreshToken()).toBe('legacy-token');
    expect(credential.calls).toEqual(['get', 'set', 'get']);
  });

  it('prefers the credential store and still removes the copy left in local storage', async () => {
    credential.token = 'current-token';
    localStorage.setItem('refreshToken', 'stale-token');

    const store = await openStore(credential);
    expect(store.refreshToken()).toBe('current-token');
    expect(credential.token).toBe('current-token');
    expect(localStorage.getItem('refreshToken')).toBeNull();
  });

  it('is not ready before the credential store answers', async () => {
    let answer: (token: string | null) => void = () => undefined;
    credential.get.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    const store = createStore(credential);
    let ready = false;
    void store.ready.then(() => (ready = true));

    await Promise.resolve();
    expect(ready).toBe(false);
    answer('stored-token');
    await store.ready;
    expect(store.refreshToken()).toBe('stored-token');
  });

  it('goes on without a stored token when the credential store does not answer in time, still moving the old copy', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    credential.get.mockImplementation(() => new Promise(() => undefined));
    localStorage.setItem('refreshToken', 'legacy-token');
    const store = createStore(credential);

    await vi.advanceTimersByTimeAsync(CREDENTIAL_READ_TIMEOUT_MS);
    await store.ready;
    expect(store.refreshToken()).toBe('legacy-token');
    expect(credential.token).toBe('legacy-token');
    expect(localStorage.getItem('refreshToken')).toBeNull();
  });

  it('moves an old token within the same time limit when the credential store does not answer, and keeps later writes going', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    credential.set.mockImplementationOnce(() => new Promise(() => undefined));
    localStorage.setItem('refreshToken', 'legacy-token');
    const store = createStore(credential);

    await vi.advanceTimersByTimeAsync(CREDENTIAL_READ_TIMEOUT_MS);
    await store.ready;
    expect(store.refreshToken()).toBe('legacy-token');
    expect(localStorage.getItem('refreshToken')).toBeNull();

    expect(credential.set).toHaveBeenCalledWith('legacy-token');
    // A later write is not stuck behind the move that never answered.
    await store.setRefreshToken('');
    expect(credential.calls).toEqual(['get', 'delete']);
  });

  it('lets the application start, and its booting screen show, before the credential store answers', async () => {
    credential.get.mockImplementation(() => new Promise(() => undefined));
    TestBed.resetTestingModule();
    TestBed.configureTestingModule({ providers: [{ provide: PLATFORM, useValue: { credential } }, provideStoreReady()] });
    await TestBed.inject(ApplicationInitStatus).donePromise;
    expect(TestBed.inject(StoreService).bootingStatus()).toBeUndefined();
  });

  it('never logs the token when the credential store fails', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    credential.get.mockRejectedValue(new Error('locked'));
    credential.set.mockRejectedValue(new Error('refused secret-token-1'));
    localStorage.setItem('refreshToken', 'secret-token-1');

    const store = await openStore(credential);
    expect(store.refreshToken()).toBe('secret-token-1');
    expect(localStorage.getItem('refreshToken')).toBeNull();
    await store.setRefreshToken('secret-token-2');
    expect(store.refreshToken()).toBe('secret-token-2');

    const logged = [...warn.mock.calls, ...log.mock.calls, ...error.mock.calls].flat().map(String).join(' ');
    expect(warn).toHaveBeenCalled();
    expect(logged).not.toContain('secret-token');
  });

  it('stores and removes the token in the order asked, so sign-in then sign-out leaves nothing', async () => {
    const store = await openStore(credential);
    void store.setRefreshToken('fresh-token');
    const done = store.setRefreshToken('');
    expect(store.refreshToken()).toBe('');
    await done;
    expect(credential.calls).toEqual(['get', 'set', 'delete']);
    expect(credential.token).toBeNull();
    expect(localStorage.getItem('refreshToken')).toBeNull();
  });

  it('keeps a token set while the credential store was still being read', async () => {
    let answer: (token: string | null) => void = () => undefined;
    credential.get.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    const store = createStore(credential);
    const stored = store.setRefreshToken('new-token');
    answer('old-token');
    await store.ready;
    await stored;
    expect(store.refreshToken()).toBe('new-token');
    expect(credential.token).toBe('new-token');
  });
});

describe('a full local storage', () => {
  it('is reported without the value and leaves the page running', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const store = await openStore(credential);
    // Fill the origin's quota with one large value.
    const filler = 'x'.repeat(1000);
    for (let i = 0; ; i++) {
      try {
        localStorage.setItem(`filler-${i}`, filler.repeat(100));
      } catch {
        break;
      }
    }
    const icon = `data:image/x-icon;base64,${'Q'.repeat(200_000)}`;

    expect(store.setCachedGameIcon(icon, { id: 'imr' })).toBe(false);
    expect(store.cachedGameIcons()['imr.ico']).toBe(icon);
    expect(localStorage.getItem('gameIcons')).toBeNull();
    expect(warn).toHaveBeenCalledWith('Could not save "gameIcons": local storage is full');
    expect(warn.mock.calls.flat().join(' ')).not.toContain('QQQQ');
    expect(() => store.updateIsGameInstalled('imr', 'release', '1.0.0.0')).not.toThrow();
  });
});

describe('install, import and copy status', () => {
  const packages: InstallPackage[] = [
    { id: 0, name: 'imr-1.0.0.0.7z', version: '1.0.0.0', size: 500, status: 'Pending', downloaded: 0 },
    { id: 1, name: 'vcredist.7z', version: '', size: 80, status: 'Pending', downloaded: 0 },
    { id: 2, name: 'imr-1.0.0.0.7z', version: '0.9.0.0', size: 300, status: 'Pending', downloaded: 0 },
  ];
  const game = catalogueGame('imr', ['release']);

  async function installing(): Promise<StoreService> {
    const store = await openStore(credential);
    store.setInstalledGame(game, game.channels[0]);
    store.setInstallPackages(packages);
    return store;
  }

  it('starts an install at "Initializing" with no packages, and ends it with null', async () => {
    const store = await openStore(credential);
    store.setInstalledGame(game, game.channels[0]);
    expect(store.installStatus()).toEqual({ game, channel: game.channels[0], status: 'Initializing', packages: [] });
    store.setInstalledGame();
    expect(store.installStatus()).toBeNull();
    store.setInstalledGame(game);
    expect(store.installStatus()).toBeNull();
  });

  it.each<[string, string | null, InstallPackage['status'], number[], string[]]>([
    ['imr-1.0.0.0.7z', '1.0.0.0', 'Downloaded', [500, 0, 0], ['Downloaded', 'Pending', 'Pending']],
    ['imr-1.0.0.0.7z', '1.0.0.0', 'Installing', [0, 0, 0], ['Installing', 'Pending', 'Pending']],
    ['vcredist.7z', null, 'Downloaded', [0, 80, 0], ['Pending', 'Downloaded', 'Pending']],
    ['vcredist.7z', '', 'Check your install requests (UAC)', [0, 0, 0], ['Pending', 'Check your install requests (UAC)', 'Pending']],
    ['other.7z', '1.0.0.0', 'Downloaded', [0, 0, 0], ['Pending', 'Pending', 'Pending']],
  ])('package %s %s set to %s', async (name, version, status, downloaded, statuses) => {
    const store = await installing();
    store.updateInstallPackageStatus(name, version, status);
    expect(store.installStatus()?.packages.map((p) => p.downloaded)).toEqual(downloaded);
    expect(store.installStatus()?.packages.map((p) => p.status)).toEqual(statuses);
    expect(packages[0].status).toBe('Pending');
  });

  it('keeps the downloaded bytes of a package through later states', async () => {
    const store = await installing();
    store.updateInstallPackageProgress('imr-1.0.0.0.7z', '0.9.0.0', 120);
    store.updateInstallPackageStatus('imr-1.0.0.0.7z', '0.9.0.0', 'Verifying');
    expect(store.installStatus()?.packages.map((p) => p.downloaded)).toEqual([0, 0, 120]);
  });

  it('ignores install updates while no install runs', async () => {
    const store = await openStore(credential);
    store.updateInstallStatus('Fetching packages');
    store.setInstallPackages(packages);
    store.updateInstallPackageStatus('vcredist.7z', '', 'Downloaded');
    store.updateInstallPackageProgress('vcredist.7z', '', 5);
    expect(store.installStatus()).toBeNull();
  });

  it('records an import only with a game and a version, and keeps the last one', async () => {
    const store = await openStore(credential);
    store.updateImportedGameProgress(50);
    expect(store.importStatus()).toBeNull();
    store.setImportedGame(game, '1.0.0.0');
    store.updateImportedGameProgress(40);
    store.setImportedGame(game, '');
    store.setImportedGame(undefined, '2.0.0.0');
    expect(store.importStatus()).toEqual({ game, version: '1.0.0.0', progress: 40 });
  });

  it('clears the copy status when none is given', async () => {
    const store = await openStore(credential);
    store.setCopyStatus({ currentFile: 'Data/a.mix', progress: 12 });
    expect(store.copyStatus()).toEqual({ currentFile: 'Data/a.mix', progress: 12 });
    store.setCopyStatus();
    expect(store.copyStatus()).toBeNull();
  });
});

describe('the nickname', () => {
  it.each<[string, boolean, boolean]>([
    ['Ridge', false, true],
    ['Ridge', true, false],
    ['', false, false],
  ])('"%s" while editing=%s counts as set: %s', async (nickname, editing, isSet) => {
    const store = await openStore(credential);
    store.setNickname(nickname);
    store.setNickInEditMode(editing);
    expect(store.isNicknameSet()).toBe(isSet);
  });
});
