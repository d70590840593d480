import { TestBed } from '@angular/core/testing';
import { Observable, of, Subject, throwError } from 'rxjs';

import { ApplicationRecord, NewsItem } from './catalogue-records';
import { channelOf, gameOf } from './catalogue-records.testing';
import { CatalogueService } from './catalogue.service';
import { CorvaneApiService } from './corvane-api.service';
import { LauncherApiService } from './launcher-api.service';
import { PLATFORM } from './platform';
import { FakePlatform } from './platform.fake';
import { ServerRecord } from './server-record';
import { ServersApiService } from './servers-api.service';
import { StoreService } from './store.service';

const ICON_ANSWER_MS = 100;

/** Launcher API whose icon requests answer after a while, counting how many are under way. */
class FakeLauncherApi {
  catalogue: Observable<ApplicationRecord[]> = of([]);
  /** The reply's icon data for a package name; empty data is what the client gives on failure. */
  iconData: (name: string) => Blob = (name) => new Blob([`icon of ${name}`], { type: 'image/x-icon' });
  readonly iconRequests: { name: string; category: string; subcategory: string; at: number }[] = [];
  inFlight = 0;
  maxInFlight = 0;

  getApplications = vi.fn(() => this.catalogue);
  getImage = vi.fn(
    (name: string, category: string, subcategory: string) =>
      new Observable<Blob>((subscriber) => {
        this.iconRequests.push({ name, category, subcategory, at: Date.now() });
        this.inFlight += 1;
        this.maxInFlight = Math.max(this.maxInFlight, this.inFlight);
        const timer = setTimeout(() => {
          this.inFlight -= 1;
          subscriber.next(this.iconData(name));
          subscriber.complete();
        }, ICON_ANSWER_MS);
        return () => clearTimeout(timer);
      }),
  );
}

class FakeNewsApi {
  answers = new Map<string, Observable<NewsItem[]>>();
  getNews = vi.fn((category: string) => this.answers.get(category) ?? of([newsItem(`${category}-1`)]));
}

class FakeServersApi {
  answer: Observable<ServerRecord[]> = of([]);
  getServers = vi.fn(() => this.answer);
}

/** A game as the catalogue lists it, with its "release" channel. */
function catalogueGame(id: string, fields: Partial<ApplicationRecord> = {}): ApplicationRecord {
  return gameOf(id, { type: 'crv-game', channels: [channelOf({ id: 'release' })], ...fields });
}

function newsItem(id: string): NewsItem {
  return { 'topic-id': id, title: id, blurb: '', uri: 'https://127.0.0.1/news', image: '', date: '' };
}

function iconUrl(name: string): string {
  return `data:image/x-icon;base64,${btoa(`icon of ${name}`)}`;
}

let launcher: FakeLauncherApi;
let newsApi: FakeNewsApi;
let serversApi: FakeServersApi;
let store: StoreService;
let service: CatalogueService;

function createService(): void {
  TestBed.configureTestingModule({
    providers: [
      { provide: PLATFORM, useValue: new FakePlatform() },
      { provide: LauncherApiService, useValue: launcher },
      { provide: CorvaneApiService, useValue: newsApi },
      { provide: ServersApiService, useValue: serversApi },
    ],
  });
  store = TestBed.inject(StoreService);
  service = TestBed.inject(CatalogueService);
}

/** Subscribes and keeps what arrives, with the fake time of each value. */
function watch<T>(source: Observable<T>) {
  const seen = { values: [] as T[], at: [] as number[], error: undefined as unknown, done: false };
  source.subscribe({
    next: (value) => {
      seen.values.push(value);
      seen.at.push(Date.now());
    },
    error: (error) => (seen.error = error),
    complete: () => (seen.done = true),
  });
  return seen;
}

/** Fake time of every `setGames` call, with the ids it was given. */
function recordSetGames(): { at: number; ids: string[] }[] {
  const calls: { at: number; ids: string[] }[] = [];
  const original = store.setGames.bind(store);
  vi.spyOn(store, 'setGames').mockImplementation((games) => {
    calls.push({ at: Date.now(), ids: games.map((g) => g.id) });
    original(games);
  });
  return calls;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(0);
  localStorage.clear();
  launcher = new FakeLauncherApi();
  newsApi = new FakeNewsApi();
  serversApi = new FakeServersApi();
  createService();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('preparing the catalogue', () => {
  it('keeps the games only, maps their extended data and marks the game that needs an account', async () => {
    launcher.catalogue = of([
      catalogueGame('b', {
        type: 'crv-game-cvf',
        'extended-data': [
          { name: 'colour', value: '#111111' },
          { name: 'colour', value: '#222222' },
        ],
      }),
      catalogueGame('tool', { category: 'tools' }),
      catalogueGame('a'),
    ]);
    const result = watch(service.loadGames());
    await vi.advanceTimersByTimeAsync(1000);

    expect(result.values).toHaveLength(1);
    expect(store.games().map((g) => [g.id, g.isAccountRequired, g.data])).toEqual([
      ['a', false, {}],
      ['b', true, { colour: '#222222' }],
    ]);
  });

  it('gives channels the game-wide defaults they lack and keeps their own values', async () => {
    launcher.catalogue = of([
      catalogueGame('withDefaults', {
        'extended-data': [
          { name: 'serverchannel', value: 'shared' },
          { name: 'usesOtrFolder', value: 'true' },
          { name: 'registry-override', value: 'Corvane\\Game' },
          { name: 'render-height-limit', value: '1080' },
        ],
        channels: [
          channelOf({ id: 'release' }),
          channelOf({ id: 'beta', serverchannel: 'beta-own', usesOtrFolder: 'false', 'render-height-limit': 720 }),
        ],
      }),
      catalogueGame('plain', { channels: [channelOf({ id: 'release' }), channelOf({ id: 'test', serverchannel: 'tst' })] }),
    ]);
    watch(service.loadGames());
    await vi.advanceTimersByTimeAsync(1000);

    const byId = new Map(store.games().map((g) => [g.id, g.channels]));
    expect(byId.get('withDefaults')).toEqual([
      expect.objectContaining({
        id: 'release',
        serverchannel: 'shared',
        usesOtrFolder: 'true',
        'registry-override': 'Corvane\\Game',
        'render-height-limit': '1080',
      }),
      expect.objectContaining({
        id: 'beta',
        serverchannel: 'beta-own',
        usesOtrFolder: 'false',
        'registry-override': 'Corvane\\Game',
        'render-height-limit': 720,
      }),
    ]);
    expect(byId.get('plain')!.map((c) => [c.id, c.serverchannel, 'usesOtrFolder' in c])).toEqual([
      ['release', 'release', false],
      ['test', 'tst', false],
    ]);
  });

  it('keeps an install recorded across a restart whatever form the catalogue gives its settings', async () => {
    // The API sends some values as numbers and booleans, in the extended data and on the channel itself.
    const catalogue = [
      catalogueGame('imr', {
        'extended-data': [
          { name: 'colour', value: 123456 as unknown as string },
          { name: 'serverchannel', value: 5 as unknown as string },
          { name: 'registry-override', value: false as unknown as string },
          { name: 'render-height-limit', value: 1080 as unknown as string },
        ],
        channels: [channelOf({ id: 'release', usesOtrFolder: true as unknown as string }), channelOf({ id: 'beta' })],
      }),
    ];
    launcher.catalogue = of(catalogue);
    watch(service.loadGames());
    await vi.advanceTimersByTimeAsync(1000);
    expect(store.games()[0].data).toEqual({
      colour: '123456',
      serverchannel: '5',
      'registry-override': 'false',
      'render-height-limit': '1080',
    });
    expect(store.games()[0].channels[0]).toMatchObject({ serverchannel: '5', usesOtrFolder: 'true', 'registry-override': 'false' });
    expect(await store.updateIsGameInstalled('imr', 'release', '1.0.0.0')).toBe(true);
    expect(await store.updateIsGameInstalled('imr', 'beta', '1.0.0.0')).toBe(true);

    TestBed.resetTestingModule();
    createService();
    await store.ready;
    watch(service.loadGames());
    await vi.advanceTimersByTimeAsync(1000);
    expect(store.games()[0].channels.map((c) => c.installedVersion)).toEqual(['1.0.0.0', '1.0.0.0']);
  });

  it('sorts by name in character-code order, capitals first', async () => {
    launcher.catalogue = of(['alpha', 'Zeta', 'beta', 'Beta'].map((name) => catalogueGame(name.toLowerCase() + name, { name })));
    const result = watch(service.loadGames());
    await vi.advanceTimersByTimeAsync(1000);
    expect(result.values[0].map((g) => g.name)).toEqual(['Beta', 'Zeta', 'alpha', 'beta']);
    expect(store.games().map((g) => g.name)).toEqual(['Beta', 'Zeta', 'alpha', 'beta']);
  });
});

describe('loading the catalogue', () => {
  it('delivers the list 500 ms after setting the games, and shows loading until they are set', async () => {
    launcher.catalogue = of([catalogueGame('a')]);
    const sets = recordSetGames();
    const result = watch(service.loadGames());
    expect(store.isGamesLoading()).toBe(true);

    await vi.advanceTimersByTimeAsync(ICON_ANSWER_MS - 1);
    expect(sets).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(20);
    expect(sets[0].ids).toEqual(['a']);
    expect(store.isGamesLoading()).toBe(false);

    await vi.advanceTimersByTimeAsync(sets[0].at + 499 - Date.now());
    expect(result.values).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(result.at).toEqual([sets[0].at + 500]);
    expect(result.done).toBe(true);
  });

  it('fetches at most two uncached icons at once and caches each', async () => {
    launcher.catalogue = of(['a', 'b', 'c', 'd', 'e'].map((id) => catalogueGame(id)));
    const sets = recordSetGames();
    watch(service.loadGames());
    await vi.advanceTimersByTimeAsync(2000);

    expect(launcher.maxInFlight).toBe(2);
    // Rounds of two; fresh icons are not fetched again in the background.
    expect(launcher.iconRequests.map((r) => [r.name, r.category, r.subcategory, Math.floor(r.at / ICON_ANSWER_MS)])).toEqual(
      ['a', 'b', 'c', 'd', 'e'].map((id, index) => [`${id}.ico`, 'games', id, Math.floor(index / 2)]),
    );
    expect(sets).toHaveLength(2); // the list, then the list with its news
    expect(sets[0].at).toBeGreaterThanOrEqual(3 * ICON_ANSWER_MS);
    expect(store.games().map((g) => g.icon)).toEqual(['a', 'b', 'c', 'd', 'e'].map((id) => iconUrl(`${id}.ico`)));
    expect(JSON.parse(localStorage.getItem('gameIcons')!)).toEqual(
      Object.fromEntries(['a', 'b', 'c', 'd', 'e'].map((id) => [`${id}.ico`, iconUrl(`${id}.ico`)])),
    );
  });

  it('shows cached icons at once and then fetches each again, one after the other', async () => {
    store.setCachedGameIcon('data:image/x-icon;base64,b2xk', { id: 'a' });
    store.setCachedGameIcon('data:image/x-icon;base64,b2xk', { id: 'b' });
    launcher.catalogue = of([catalogueGame('b'), catalogueGame('a')]);
    const sets = recordSetGames();
    watch(service.loadGames());
    await vi.advanceTimersByTimeAsync(0);

    expect(sets[0]).toEqual({ at: 0, ids: ['a', 'b'] });
    expect(store.games().map((g) => g.icon)).toEqual(['data:image/x-icon;base64,b2xk', 'data:image/x-icon;base64,b2xk']);

    await vi.advanceTimersByTimeAsync(1000);
    // The second starts only once the first has answered.
    expect(launcher.iconRequests.map((r) => [r.name, Math.floor(r.at / ICON_ANSWER_MS)])).toEqual([
      ['a.ico', 0],
      ['b.ico', 1],
    ]);
    expect(launcher.maxInFlight).toBe(1);
    expect(store.games().map((g) => g.icon)).toEqual([iconUrl('a.ico'), iconUrl('b.ico')]);
    expect(store.cachedGameIcons()['b.ico']).toBe(iconUrl('b.ico'));
  });

  it('shows and caches the empty image for an icon that could not be fetched, but never over a cached one', async () => {
    store.setCachedGameIcon('data:image/x-icon;base64,Z29vZA==', { id: 'cached' });
    launcher.iconData = () => new Blob([], { type: 'image/png' });
    launcher.catalogue = of([catalogueGame('cached'), catalogueGame('fresh')]);
    watch(service.loadGames());
    await vi.advanceTimersByTimeAsync(1000);

    expect(launcher.iconRequests.map((r) => r.name)).toEqual(['fresh.ico', 'cached.ico']);
    expect(store.games().map((g) => g.icon)).toEqual(['data:image/x-icon;base64,Z29vZA==', 'data:image/png;base64,']);
    expect(store.cachedGameIcons()).toEqual({
      'cached.ico': 'data:image/x-icon;base64,Z29vZA==',
      'fresh.ico': 'data:image/png;base64,',
    });
  });

  it('replaces a cached empty image once the icon can be fetched again', async () => {
    store.setCachedGameIcon('data:image/png;base64,', { id: 'a' });
    launcher.catalogue = of([catalogueGame('a')]);
    watch(service.loadGames());
    await vi.advanceTimersByTimeAsync(1000);
    expect(store.games()[0].icon).toBe(iconUrl('a.ico'));
    expect(store.cachedGameIcons()['a.ico']).toBe(iconUrl('a.ico'));
  });

  it('attaches every game its news once all have answered, and sets the games again', async () => {
    const slow = new Subject<NewsItem[]>();
    newsApi.answers.set('b', slow);
    launcher.catalogue = of([catalogueGame('a'), catalogueGame('b')]);
    const sets = recordSetGames();
    watch(service.loadGames());
    await vi.advanceTimersByTimeAsync(1000);

    expect(newsApi.getNews.mock.calls.map(([category]) => category)).toEqual(['a', 'b']);
    expect(sets).toHaveLength(1);
    expect(store.games().every((g) => g.news === undefined)).toBe(true);

    slow.next([newsItem('b-1'), newsItem('b-2')]);
    expect(sets).toHaveLength(2);
    expect(store.games().map((g) => g.news?.map((n) => n['topic-id']))).toEqual([['a-1'], ['b-1', 'b-2']]);
    // The icons attached meanwhile stay.
    expect(store.games().map((g) => g.icon)).toEqual([iconUrl('a.ico'), iconUrl('b.ico')]);
  });

  it('sets no news when one news request fails', async () => {
    newsApi.answers.set(
      'b',
      throwError(() => new Error('broken reply')),
    );
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    launcher.catalogue = of([catalogueGame('a'), catalogueGame('b')]);
    watch(service.loadGames());
    await vi.advanceTimersByTimeAsync(1000);
    expect(store.games().map((g) => g.news)).toEqual([undefined, undefined]);
  });

  it('with an empty catalogue sets the empty list again, which the leftover installs then fill', async () => {
    const entry = { gameId: 'old', channelId: 'release', version: '1.0.0.0', gameName: 'Old Game', channelName: 'Release' };
    localStorage.setItem('installedGames', JSON.stringify([entry]));
    launcher.catalogue = of([]);
    const sets = recordSetGames();
    const result = watch(service.loadGames());
    await vi.advanceTimersByTimeAsync(1000);

    expect(result.values).toEqual([[]]);
    expect(sets.map((s) => s.ids)).toEqual([[], []]);
    expect(store.games().map((g) => [g.id, g.channels[0].isLeftoverChannel])).toEqual([['old', true]]);
  });

  it('loads the server list in the background once the games are set', async () => {
    launcher.catalogue = of([catalogueGame('a')]);
    serversApi.answer = of([{ id: 's1', address: '127.0.0.1', port: 7777 }]);
    watch(service.loadGames());
    await vi.advanceTimersByTimeAsync(1000);
    expect(serversApi.getServers).toHaveBeenCalledTimes(1);
    expect(store.servers().map((s) => s.id)).toEqual(['s1']);
  });

  it('fails with the catalogue error, keeps the games and starts nothing else', async () => {
    launcher.catalogue = of([catalogueGame('a')]);
    watch(service.loadGames());
    await vi.advanceTimersByTimeAsync(1000);
    const before = store.games();
    launcher.getImage.mockClear();
    newsApi.getNews.mockClear();
    serversApi.getServers.mockClear();

    launcher.catalogue = throwError(() => new Error('Something went wrong; please try again later. Error: Application X has no channels!'));
    const result = watch(service.loadGames());
    await vi.advanceTimersByTimeAsync(1000);

    expect((result.error as Error).message).toContain('Application X has no channels!');
    expect(store.games()).toBe(before);
    // The loading flag does not stay up, so the pages can try again.
    expect(store.isGamesLoading()).toBe(false);
    expect(launcher.getImage).not.toHaveBeenCalled();
    expect(newsApi.getNews).not.toHaveBeenCalled();
    expect(serversApi.getServers).not.toHaveBeenCalled();
  });

  it('drops the news of an older load once a newer list is set', async () => {
    const slow = new Subject<NewsItem[]>();
    newsApi.answers.set('a', slow);
    launcher.catalogue = of([catalogueGame('a')]);
    watch(service.loadGames());
    await vi.advanceTimersByTimeAsync(1000);

    newsApi.answers.set('a', of([newsItem('new')]));
    launcher.catalogue = of([catalogueGame('a', { name: 'A renamed' })]);
    watch(service.loadGames());
    await vi.advanceTimersByTimeAsync(1000);
    slow.next([newsItem('old')]);

    expect(store.games().map((g) => [g.name, g.news?.map((n) => n['topic-id'])])).toEqual([['A renamed', ['new']]]);
  });
});

describe('server list', () => {
  it('shows loading while the list loads, then sets it and delivers it', async () => {
    const answer = new Subject<ServerRecord[]>();
    serversApi.answer = answer;
    const result = watch(service.loadServers());
    expect(store.isServersLoading()).toBe(true);

    const servers = [{ id: 's1', address: '127.0.0.1', port: 7777 }];
    answer.next(servers);
    expect(store.servers()).toEqual(servers);
    expect(store.isServersLoading()).toBe(false);
    expect(result.values).toEqual([servers]);
    expect(result.done).toBe(true);
  });
});
