import { HttpTestingController, TestRequest } from '@angular/common/http/testing';
import { TestBed } from '@angular/core/testing';

import { apiTestingProviders } from './api-testing.testing';
import { CommunityServerRecord } from './community-server-record';
import { serviceHosts } from './generated/service-hosts';
import { storedServerRecord } from './server-cache';
import { ServerRecord } from './server-record';
import { ServersApiService } from './servers-api.service';
import { StoreService } from './store.service';

const HUB = `https://${serviceHosts.serverHub}/listings/getAll/v2?statusLevel=2`;
const HUB_MIRROR = `https://${serviceHosts.serverHubMirror}/listings/getAll/v2?statusLevel=2`;
const OUTSIDE = `https://${serviceHosts.publicServerList}/outrider?timeleft=&Time_Remaining=&_players=1`;

const hubServer = (id: string, address: string, port: number, name: string, extra: Partial<ServerRecord> = {}): ServerRecord => ({
  id,
  game: 'imr',
  channel: 'release',
  address,
  port,
  region: 'Europe',
  status: { name, map: 'IM_Dunes', numplayers: 0, maxplayers: 16, password: false, teams: [], players: [] },
  ...extra,
});

const hubList = [
  hubServer('h1', '198.51.100.1', 7777, 'Iron Meridian #1'),
  hubServer('h2', '198.51.100.2', 7778, 'Night games', { game: 'mkl', channel: 'beta' }),
  { id: 'h3', game: 'otr', channel: 'release', address: '198.51.100.3', port: 7779, region: 'US' },
];

const outsideList = [
  {
    ip: '203.0.113.5',
    hostport: '27900',
    hostname: 'Lantern Hollow Test',
    mapname: 'Bog',
    players: [{ name: 'a', team: '1', score: '4' }],
    maxplayers: '24',
    password: '0',
  },
  // Known to the hub under another name: the hub's game and channel win.
  {
    ip: '198.51.100.2',
    hostport: '7778',
    hostname: 'Frost Standoff Test',
    mapname: 'FSO_Ice',
    players: [],
    maxplayers: '8',
    password: '1',
  },
];

const SERVER_ERROR = { status: 500, statusText: 'Internal Server Error' };

describe('ServersApiService', () => {
  let servers: ServersApiService;
  let store: StoreService;
  let backend: HttpTestingController;

  beforeEach(async () => {
    localStorage.clear();
    TestBed.configureTestingModule({
      providers: apiTestingProviders(vi.fn()),
    });
    servers = TestBed.inject(ServersApiService);
    store = TestBed.inject(StoreService);
    backend = TestBed.inject(HttpTestingController);
    await store.ready;
  });

  afterEach(() => {
    vi.useRealTimers();
    backend.verify();
  });

  function list(): { value?: ServerRecord[]; error?: unknown } {
    const outcome: { value?: ServerRecord[]; error?: unknown } = {};
    servers.getServers().subscribe({ next: (value) => (outcome.value = value), error: (error) => (outcome.error = error) });
    return outcome;
  }

  const fail = (request: TestRequest) => request.flush('down', SERVER_ERROR);

  describe('getServers', () => {
    it('asks the hub for the full status as JSON and caches its answer', () => {
      const outcome = list();
      const request = backend.expectOne(HUB);
      expect(request.request.method).toBe('GET');
      expect(request.request.headers.get('Accept')).toBe('application/json');
      expect(request.request.headers.has('Authorization')).toBe(false);
      request.flush(hubList);
      expect(outcome.value).toEqual(hubList);
      expect(store.cachedServers()).toEqual(hubList);
      expect(JSON.parse(localStorage.getItem('cachedServers')!)).toEqual(hubList.map(storedServerRecord));
    });

    it('takes the hub mirror list as it comes and keeps the cache', () => {
      store.setCachedServers([hubList[0]]);
      const outcome = list();
      fail(backend.expectOne(HUB));
      const mirrored = [hubServer('m1', '192.0.2.1', 1, 'Mirror only', { game: undefined })];
      backend.expectOne(HUB_MIRROR).flush(mirrored);
      expect(outcome.value).toEqual(mirrored);
      expect(store.cachedServers()).toEqual([hubList[0]]);
    });

    it('converts the outside list and guesses game and channel, preferring what the hub listed', () => {
      store.setCachedServers(hubList);
      const outcome = list();
      fail(backend.expectOne(HUB));
      backend.expectOne(HUB_MIRROR).error(new ProgressEvent('error'), { status: 0 });
      const outside = backend.expectOne(OUTSIDE);
      expect(outside.request.method).toBe('GET');
      expect(outside.request.headers.has('Authorization')).toBe(false);
      outside.flush(outsideList);

      expect(outcome.value?.map(({ id, address, port, game, channel }) => ({ id, address, port, game, channel }))).toEqual([
        { id: 'Lantern Hollow Test', address: '203.0.113.5', port: 27900, game: 'lh', channel: 'testing' },
        { id: 'Frost Standoff Test', address: '198.51.100.2', port: 7778, game: 'mkl', channel: 'beta' },
      ]);
      expect(outcome.value?.every((server) => !('region' in server))).toBe(true);
      expect(outcome.value?.[0].status?.teams).toEqual([{ name: '???' }, { name: '1' }]);
      expect(store.cachedServers()).toEqual(hubList);
    });

    it.each([
      ['the cached list', hubList],
      ['an empty list when nothing was cached', []],
    ])('gives %s when every source fails', (_case, cached) => {
      if (cached.length > 0) store.setCachedServers(cached);
      const outcome = list();
      fail(backend.expectOne(HUB));
      fail(backend.expectOne(HUB_MIRROR));
      fail(backend.expectOne(OUTSIDE));
      expect(outcome.error).toBeUndefined();
      expect(outcome.value).toEqual(cached);
    });

    it('gives each silent source 10 s, so the cache comes after 30 s', () => {
      store.setCachedServers(hubList);
      vi.useFakeTimers();
      const outcome = list();
      for (const url of [HUB, HUB_MIRROR, OUTSIDE]) {
        const request = backend.expectOne(url);
        vi.advanceTimersByTime(9999);
        expect(outcome.value).toBeUndefined();
        vi.advanceTimersByTime(1);
        expect(request.cancelled).toBe(true);
      }
      expect(outcome.value).toEqual(hubList);
    });

    it.each([
      ['an HTML page', '<html>maintenance</html>'],
      ['an object', { servers: [] }],
      ['a list with a hole', [null]],
    ])('treats %s as a failed source and does not cache it', (_case, body) => {
      store.setCachedServers([hubList[0]]);
      const outcome = list();
      backend.expectOne(HUB).flush(body);
      backend.expectOne(HUB_MIRROR).flush(body);
      backend.expectOne(OUTSIDE).flush(body);
      expect(outcome.value).toEqual([hubList[0]]);
      expect(store.cachedServers()).toEqual([hubList[0]]);
    });

    it('goes on to the cache when the outside list cannot be converted', () => {
      const outcome = list();
      fail(backend.expectOne(HUB));
      fail(backend.expectOne(HUB_MIRROR));
      backend.expectOne(OUTSIDE).flush([{ ...outsideList[0], players: 'several' }]);
      expect(outcome.value).toEqual([]);
    });
  });

  describe('guesses', () => {
    const named = (name: string | undefined, map: string | undefined, extra: Partial<ServerRecord> = {}): ServerRecord => ({
      id: 'x',
      address: '192.0.2.50',
      port: 1000,
      status: { name, map },
      ...extra,
    });

    it.each([
      ['Iron Meridian Europe', 'Canyon', 'imr'],
      ['IMR 24/7', 'Canyon', 'imr'],
      ['Plain', 'IM_Dunes', 'imr'],
      ['Sandfall', 'x', 'sfl'],
      ['SNW rush', 'x', 'sfl'],
      ['Plain', 'SNW_Oasis', 'sfl'],
      ['Cobalt Vale Front', 'x', 'cvf'],
      ['Plain', 'CVF_Ridge', 'cvf'],
      ['Marble Keep Legacy', 'x', 'mkl'],
      ['MKL', 'x', 'mkl'],
      ['Plain', 'MK_Hall', 'mkl'],
      ['Lantern Hollow', 'x', 'lh'],
      ['Plain', 'LH_Bog', 'otr'],
      ['Juniper Gate', 'x', 'jg'],
      ['JG classic', 'x', 'jg'],
      ['Plain', 'JG3_Pass', 'jg'],
      ['Oriel Bay', 'x', 'ob'],
      ['Plain', 'OB_Harbour', 'ob'],
      ['Frost Standoff', 'x', 'fso'],
      ['FSO', 'x', 'fso'],
      ['Plain', 'FSO_Ice', 'fso'],
      ['Plain', 'Canyon', 'otr'],
      ['iron meridian', 'im_dunes', 'otr'],
      // The first row that matches wins, the name of a later row notwithstanding.
      ['Frost Standoff', 'IM_Dunes', 'imr'],
      // Without a map there is nothing to go on.
      ['Iron Meridian', undefined, 'otr'],
      [undefined, 'IM_Dunes', 'otr'],
    ])('guesses the game of "%s" on map "%s" as %s', (name, map, game) => {
      expect(servers.guessGame(named(name, map))).toBe(game);
    });

    it('guesses the base game for a server without status', () => {
      expect(servers.guessGame({ id: 'x', address: '192.0.2.50', port: 1 })).toBe('otr');
    });

    it.each([
      ['Lantern Hollow Test', 'lh', 'testing'],
      ['lantern hollow test', 'otr', 'release'],
      ['Frost Standoff Test', 'fso', 'testing'],
      ['Frost Standoff', 'fso', 'release'],
      ['Outrider Test', 'otr', 'release'],
    ])('gives "%s" the game %s and channel %s', (name, game, channel) => {
      const server = named(name, 'Bog');
      expect(servers.addExtraServerAttributes(server)).toBe(server);
      expect(server).toMatchObject({ game, channel });
    });

    it('gives a server without status name the release channel', () => {
      expect(servers.guessChannel(named(undefined, 'x', { game: 'fso' }))).toBe('release');
    });

    it('takes game and channel from the hub record at the same address and port', () => {
      store.setCachedServers([
        hubServer('a', '192.0.2.50', 1001, 'x', { game: 'jg', channel: 'beta' }),
        hubServer('b', '192.0.2.50', 1000, 'x', { game: undefined, channel: undefined }),
        hubServer('c', '192.0.2.50', 1000, 'x', { game: 'ob', channel: undefined }),
        hubServer('d', '192.0.2.50', 1000, 'x', { game: 'cvf', channel: 'night' }),
      ]);
      const server = named('Iron Meridian Test', 'IM_Dunes');
      expect(servers.guessGame(server)).toBe('ob');
      expect(servers.guessChannel(server)).toBe('night');
      expect(servers.guessGame(named('Iron Meridian Test', 'IM_Dunes', { port: 1002 }))).toBe('imr');
    });

    it('keeps a game and channel the record already has', () => {
      const server = named('Iron Meridian Test', 'IM_Dunes', { game: 'sfl', channel: 'release' });
      servers.addExtraServerAttributes(server);
      expect(server).toMatchObject({ game: 'sfl', channel: 'release' });
    });
  });

  it('converts outside records through the record type of their source', () => {
    expect(servers.mirrors.map((source) => [source.url, source.type])).toEqual([
      ['/halvorn-qtn/listings/getAll/v2?statusLevel=2', undefined],
      [OUTSIDE, CommunityServerRecord],
    ]);
  });
});
