import { TestBed } from '@angular/core/testing';

import { ApplicationRecord } from '../../services/catalogue-records';
import { PLATFORM } from '../../services/platform';
import { FakePlatform } from '../../services/platform.fake';
import { ServerEntry } from '../../services/server-entry';
import { StoreService } from '../../services/store.service';
import {
  excludedAfterChange,
  filteredServers,
  serverGames,
  serverRegions,
  storeGameExclusions,
  storeRegionExclusions,
} from './server-filters';

interface EntryFields {
  game?: string;
  region?: string | null;
  name?: string;
  icon?: string | null;
}

function game(id: string, icon?: string): ApplicationRecord {
  return { id, name: id, category: 'games', type: 'crv-game', channels: [], 'extended-data': [], 'web-links': [], icon };
}

/** A listed server; `icon: null` leaves out the catalogue game altogether. */
function entry(id: string, fields: EntryFields): ServerEntry {
  const server: Record<string, unknown> = {
    id,
    address: '127.0.0.1',
    port: 4000,
    gameRef: fields.icon === null || fields.game === undefined ? undefined : game(fields.game, fields.icon),
    channelName: 'Live',
    status: { name: fields.name, players: [] },
  };
  if (fields.game !== undefined) server['game'] = fields.game;
  if ('region' in fields) server['region'] = fields.region;
  return server as unknown as ServerEntry;
}

const ids = (servers: ServerEntry[]) => servers.map((server) => server.id);

describe('filteredServers', () => {
  const servers = [
    entry('abc-upper', { game: 'otr', region: 'eu', name: 'My ABC Server' }),
    entry('ab-space-c', { game: 'otr', region: 'eu', name: 'ab c' }),
    entry('umlaut', { game: 'tsr', region: 'us', name: 'ÄRGER Arena' }),
    entry('no-region', { game: 'tsr', name: 'Abc without region' }),
    entry('null-region', { game: 'tsr', region: null, name: 'abc null region' }),
    entry('empty-region', { game: 'otr', region: '', name: 'abc empty region' }),
    entry('empty-name', { game: 'otr', region: 'eu', name: '' }),
    entry('no-name', { game: 'otr', region: 'eu' }),
    entry('empty-game', { game: '', region: 'eu', name: 'abc no game' }),
    entry('no-game', { region: 'eu', name: 'abc absent game' }),
  ];

  it.each([
    {
      case: 'an empty search shows every server with a game and a name',
      search: '',
      games: [],
      regions: [],
      shown: ['abc-upper', 'ab-space-c', 'umlaut', 'no-region', 'null-region', 'empty-region'],
    },
    {
      case: 'the search ignores case and needs the text in one piece',
      search: 'abc',
      games: [],
      regions: [],
      shown: ['abc-upper', 'no-region', 'null-region', 'empty-region'],
    },
    { case: 'an upper-case search finds lower-case names', search: 'AB C', games: [], regions: [], shown: ['ab-space-c'] },
    { case: 'letters beyond ASCII compare without case', search: 'är', games: [], regions: [], shown: ['umlaut'] },
    {
      case: 'an excluded game hides its servers',
      search: '',
      games: ['otr'],
      regions: [],
      shown: ['umlaut', 'no-region', 'null-region'],
    },
    {
      case: 'an excluded region hides its servers only',
      search: '',
      games: [],
      regions: ['eu'],
      shown: ['umlaut', 'no-region', 'null-region', 'empty-region'],
    },
    {
      case: 'servers without a region stay whatever regions are excluded',
      search: '',
      games: [],
      regions: ['eu', 'us', ''],
      shown: ['no-region', 'null-region', 'empty-region'],
    },
    { case: 'all three filters at once', search: 'abc', games: ['otr'], regions: ['us'], shown: ['no-region', 'null-region'] },
  ])('$case', ({ search, games, regions, shown }) => {
    expect(ids(filteredServers(servers, search, games, regions))).toEqual(shown);
  });

  it('skips a server whose name is not text instead of failing the page', () => {
    const odd = entry('number-name', { game: 'otr', region: 'eu' });
    (odd.status as unknown as Record<string, unknown>)['name'] = 42;
    expect(ids(filteredServers([odd, servers[0]], '', [], []))).toEqual(['abc-upper']);
  });

  it('keeps the order of the servers and leaves the list unchanged', () => {
    const list = [entry('c', { game: 'g', name: 'c' }), entry('a', { game: 'g', name: 'a' }), entry('b', { game: 'g', name: 'b' })];
    const before = [...list];
    expect(ids(filteredServers(list, '', [], []))).toEqual(['c', 'a', 'b']);
    expect(list).toEqual(before);
  });
});

describe('filter options', () => {
  const servers = [
    entry('1', { game: 'tsr', region: 'us', name: 'one', icon: 'data:image/x-icon;base64,VFNS' }),
    entry('2', { game: 'otr', region: 'eu', name: 'two', icon: 'data:image/x-icon;base64,T1RS' }),
    entry('3', { game: 'tsr', region: 'eu', name: 'three', icon: 'data:image/x-icon;base64,VFNS' }),
    entry('4', { game: 'noicon', region: null, name: 'four' }),
    entry('5', { game: 'emptyicon', name: 'five', icon: '' }),
    entry('6', { game: 'uncatalogued', region: 'asia', name: 'six', icon: null }),
    entry('7', { game: '', region: 'us', name: 'seven', icon: 'data:image/x-icon;base64,RQ==' }),
    entry('8', { game: 'otr', region: 'oce', name: '', icon: 'data:image/x-icon;base64,T1RS' }),
  ];

  it('offers each game with a catalogue icon once, where its first server stands', () => {
    expect(serverGames(servers)).toEqual([
      { id: 'tsr', image: 'data:image/x-icon;base64,VFNS' },
      { id: 'otr', image: 'data:image/x-icon;base64,T1RS' },
    ]);
  });

  it('offers each region once in server order, skipping servers without one', () => {
    // Servers the other filters would hide (no name, no game) still bring their region.
    expect(serverRegions(servers)).toEqual([{ id: 'us' }, { id: 'eu' }, { id: 'asia' }, { id: 'oce' }]);
  });

  it('offers nothing for an empty list', () => {
    expect(serverGames([])).toEqual([]);
    expect(serverRegions([])).toEqual([]);
  });
});

describe('exclusions after a change', () => {
  it.each([
    { case: 'unticked choices become the exclusions, in option order', options: ['a', 'b', 'c'], ticked: ['b'], excluded: ['a', 'c'] },
    { case: 'everything ticked excludes nothing', options: ['a', 'b'], ticked: ['b', 'a'], excluded: [] },
    { case: 'nothing ticked excludes every choice', options: ['a', 'b'], ticked: [], excluded: ['a', 'b'] },
    { case: 'ticked ids that are not offered are ignored', options: ['a'], ticked: ['zz'], excluded: ['a'] },
  ])('$case', ({ options, ticked, excluded }) => {
    expect(
      excludedAfterChange(
        options.map((id) => ({ id })),
        ticked,
      ),
    ).toEqual(excluded);
  });
});

describe('stored exclusions', () => {
  function freshStore(): StoreService {
    TestBed.resetTestingModule();
    TestBed.configureTestingModule({ providers: [{ provide: PLATFORM, useValue: new FakePlatform() }] });
    return TestBed.inject(StoreService);
  }

  beforeEach(() => localStorage.clear());
  afterEach(() => localStorage.clear());

  it('persists a game change and reads it back after a restart', () => {
    const store = freshStore();
    storeGameExclusions(
      store,
      [
        { id: 'otr', image: 'i1' },
        { id: 'tsr', image: 'i2' },
      ],
      ['tsr'],
    );
    expect(store.excludedServerGames()).toEqual(['otr']);
    expect(localStorage.getItem('excludedServerGames')).toBe('["otr"]');

    const restarted = freshStore();
    expect(restarted.excludedServerGames()).toEqual(['otr']);
    const rows = filteredServers(
      [entry('a', { game: 'otr', name: 'a' }), entry('b', { game: 'tsr', name: 'b' })],
      '',
      restarted.excludedServerGames(),
      restarted.excludedServerRegions(),
    );
    expect(ids(rows)).toEqual(['b']);
  });

  it('forgets an excluded region whose servers are not listed when another region changes', () => {
    localStorage.setItem('excludedServerRegions', '["us"]');
    const store = freshStore();
    expect(store.excludedServerRegions()).toEqual(['us']);

    const listed = [entry('1', { game: 'g', region: 'eu', name: 'one' }), entry('2', { game: 'g', region: 'asia', name: 'two' })];
    storeRegionExclusions(store, serverRegions(listed), ['asia']);
    expect(store.excludedServerRegions()).toEqual(['eu']);
    expect(localStorage.getItem('excludedServerRegions')).toBe('["eu"]');

    // When servers of "us" come back they are shown.
    const back = [...listed, entry('3', { game: 'g', region: 'us', name: 'three' })];
    expect(ids(filteredServers(back, '', store.excludedServerGames(), store.excludedServerRegions()))).toEqual(['2', '3']);
  });
});
