import { HttpTestingController, TestRequest } from '@angular/common/http/testing';
import { TestBed } from '@angular/core/testing';
import { Observable } from 'rxjs';

import { apiTestingProviders } from './api-testing.testing';
import { gameOf } from './catalogue-records.testing';
import { CorvaneApiService } from './corvane-api.service';
import { serviceHosts } from './generated/service-hosts';
import { HostUrlService } from './host-url.service';
import { LauncherApiService } from './launcher-api.service';
import { StoreService } from './store.service';

const API = `https://${serviceHosts.launcherApi}/apis`;
const MIRROR = `https://${serviceHosts.launcherApiMirror}/apis`;
const FORM = 'application/x-www-form-urlencoded;';

/** A catalogue record as the API sends it; its channels may be anything. */
const game = (id: string, category = 'games', channels: unknown[] = [{ id: 'release', 'current-version': '1.0.0.0' }]) => ({
  ...gameOf(id, { name: `Game ${id}`, category, type: 'crv-game' }),
  channels,
});

const dependency = { name: 'vcredist.7z', category: 'dependencies', subcategory: null, version: null, size: 2048 };
const gamePackage = { name: 'imr-1.2.0.0.7z', category: 'games', subcategory: 'imr', version: '1.2.0.0', size: 4096 };

interface Outcome<T> {
  value?: T;
  error?: unknown;
}

function run<T>(source: Observable<T>): Outcome<T> {
  const outcome: Outcome<T> = {};
  source.subscribe({ next: (value) => (outcome.value = value), error: (error) => (outcome.error = error) });
  return outcome;
}

/** Answers with an empty body of the form the request asked for. */
function flushEmpty(request: TestRequest): void {
  request.flush(request.request.responseType === 'blob' ? new Blob([]) : {});
}

function errorText(outcome: Outcome<unknown>): string {
  expect(outcome.error).toBeInstanceOf(Error);
  return (outcome.error as Error).message;
}

describe('launcher and news API clients', () => {
  let api: LauncherApiService;
  let news: CorvaneApiService;
  let store: StoreService;
  let backend: HttpTestingController;
  let consoleError: ReturnType<typeof vi.spyOn>;

  beforeEach(async () => {
    localStorage.clear();
    TestBed.configureTestingModule({
      providers: apiTestingProviders(vi.fn()),
    });
    api = TestBed.inject(LauncherApiService);
    news = TestBed.inject(CorvaneApiService);
    store = TestBed.inject(StoreService);
    backend = TestBed.inject(HttpTestingController);
    await store.ready;
    consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
  });

  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    backend.verify();
  });

  describe('bearer token', () => {
    const bearerCalls: [string, (api: LauncherApiService) => Observable<unknown>, string][] = [
      ['catalogue', (client) => client.getApplications(), '/launcher/1/get-applications'],
      ['icon', (client) => client.getImage('imr.ico', 'games', 'imr'), '/launcher/1/get-package'],
      ['package details', (client) => client.getPackageDetails([]), '/launcher/1/get-package-details'],
    ];

    it.each(bearerCalls)('sends no Authorization with the %s request while nobody is signed in', (_name, call, path) => {
      run(call(api));
      const request = backend.expectOne(API + path);
      expect(request.request.headers.has('Authorization')).toBe(false);
      flushEmpty(request);
    });

    it.each(bearerCalls)('sends the bearer token with the %s request', (_name, call, path) => {
      store.setAccessToken('Bearer abc.def');
      run(call(api));
      const request = backend.expectOne(API + path);
      expect(request.request.headers.get('Authorization')).toBe('Bearer abc.def');
      expect(request.request.headers.get('Content-Type')).toBe(FORM);
      flushEmpty(request);
    });

    it('never sends it with sign-in or news', () => {
      store.setAccessToken('Bearer abc.def');
      run(api.logIn('u', 'p'));
      run(news.getNews('launcher-home'));
      for (const request of [backend.expectOne(API + '/launcher/1/user-login'), backend.expectOne(API + '/corvane/1/get-news')]) {
        expect(request.request.headers.has('Authorization')).toBe(false);
        expect(request.request.headers.get('Content-Type')).toBe(FORM);
        flushEmpty(request);
      }
    });
  });

  describe('request bodies', () => {
    it('sends the password as typed, escaped only as JSON requires', () => {
      const outcome = run(api.logIn('Ann Lee', 'a&b=c+d%41"'));
      const request = backend.expectOne(API + '/launcher/1/user-login');
      expect(request.request.method).toBe('POST');
      expect(request.request.body).toBe('data={"username":"Ann Lee","password":"a&b=c+d%41\\""}');
      expect(request.request.serializeBody()).toBe(request.request.body);
      const reply = { userid: 7, username: 'Ann Lee', refreshToken: 'r', accessToken: 'a' };
      request.flush(reply);
      expect(outcome.value).toEqual(reply);
    });

    const bodies: [string, (client: LauncherApiService) => Observable<unknown>, string, string][] = [
      [
        'token sign-in',
        (client: LauncherApiService) => client.logInWithToken('r+t=1'),
        '/launcher/1/user-login',
        'data={"refreshToken":"r+t=1"}',
      ],
      [
        'icon',
        (client: LauncherApiService) => client.getImage('imr.ico', 'games', 'imr'),
        '/launcher/1/get-package',
        'data={"name":"imr.ico","category":"games","subcategory":"imr"}',
      ],
      [
        'package details',
        (client: LauncherApiService) =>
          client.getPackageDetails([
            { name: 'a.7z', category: 'games', subcategory: 'imr', version: '1.0.0.0' },
            { name: 'b.7z', category: 'dependencies' },
          ]),
        '/launcher/1/get-package-details',
        'data={"packages":[{"name":"a.7z","category":"games","subcategory":"imr","version":"1.0.0.0"},{"name":"b.7z","category":"dependencies"}]}',
      ],
    ];
    it.each(bodies)('sends the %s body as "data=" and compact JSON', (_name, call, path, body) => {
      run(call(api));
      const request = backend.expectOne(API + path);
      expect(request.request.body).toBe(body);
      flushEmpty(request);
    });

    it('asks for news by category', () => {
      const item = { 'topic-id': '12', title: 'Patch', blurb: 'b', uri: 'https://x/12', image: 'https://x/12.png', date: '1 May' };
      const outcome = run(news.getNews('imr'));
      const request = backend.expectOne(API + '/corvane/1/get-news');
      expect(request.request.body).toBe('data={"category":"imr"}');
      request.flush({ news: [item] });
      expect(outcome.value).toEqual([item]);
    });

    it('sends later requests to the mirror once the host has moved there', () => {
      const hosts = TestBed.inject(HostUrlService);
      vi.useFakeTimers();
      run(api.getApplications());
      backend.expectOne(API + '/launcher/1/get-applications');
      vi.advanceTimersByTime(8000);
      backend.expectOne(MIRROR + '/launcher/1/get-applications').flush({ applications: [] });
      expect(hosts.getHostUrl()).toBe('/halvorn-apis');
      run(api.logIn('u', 'p'));
      backend.expectOne(MIRROR + '/launcher/1/user-login').flush({});
    });
  });

  describe('catalogue', () => {
    it('gives the applications of the reply', () => {
      const outcome = run(api.getApplications());
      backend.expectOne(API + '/launcher/1/get-applications').flush({ applications: [game('imr'), game('tools', 'other')] });
      expect(outcome.value?.map((record) => record.id)).toEqual(['imr', 'tools']);
    });

    it('fails as a whole when any record, a non-game one too, has no channels', () => {
      const outcome = run(api.getApplications());
      backend
        .expectOne(API + '/launcher/1/get-applications')
        .flush({ applications: [game('imr'), game('tools', 'other', []), game('fso')] });
      expect(errorText(outcome)).toBe('Something went wrong; please try again later. Error: Application Game tools has no channels!');
      expect(consoleError).toHaveBeenCalledWith('Backend returned code , body was: ');
    });

    it.each([[[null]], [['release', 7]], [[[]]]])("fails as a whole when a record's channels hold no channel record: %j", (channels) => {
      const outcome = run(api.getApplications());
      backend.expectOne(API + '/launcher/1/get-applications').flush({ applications: [game('imr'), game('tools', 'games', channels)] });
      expect(errorText(outcome)).toBe('Something went wrong; please try again later. Error: Application Game tools has no channels!');
    });

    it('gives an empty catalogue, not an error, when the API fails', () => {
      const outcome = run(api.getApplications());
      backend.expectOne(API + '/launcher/1/get-applications').flush('down', { status: 500, statusText: 'Internal Server Error' });
      expect(outcome.value).toEqual([]);
    });
  });

  describe('package details', () => {
    function details(reply: object): Outcome<unknown> {
      const outcome = run(api.getPackageDetails([]));
      backend.expectOne(API + '/launcher/1/get-package-details').flush(reply);
      return outcome;
    }

    it('accepts a dependency package whose subcategory and version are null', () => {
      expect(details({ packages: [gamePackage, dependency] }).value).toEqual([gamePackage, dependency]);
    });

    const { version: _version, ...withoutVersion } = gamePackage;
    it.each([
      ['a size of 0', { ...gamePackage, size: 0 }],
      ['no version key', withoutVersion],
      ['an empty name', { ...gamePackage, name: '' }],
      ['no category', { ...dependency, category: null }],
      ['a size that is not a number', { ...gamePackage, size: '4096' }],
      ['a negative size', { ...gamePackage, size: -1 }],
    ])('fails on a package with %s, naming it', (_case, item) => {
      const outcome = details({ packages: [dependency, item] });
      expect(errorText(outcome)).toBe(
        `Something went wrong; please try again later. Error: A package ${JSON.stringify(item)} has missing attributes!`,
      );
    });

    it('fails with the status of an HTTP failure and logs the body', () => {
      const outcome = run(api.getPackageDetails([]));
      backend
        .expectOne(API + '/launcher/1/get-package-details')
        .flush({ message: 'token expired' }, { status: 401, statusText: 'Unauthorized' });
      expect(errorText(outcome)).toBe('Something went wrong; please try again later. 401 Unauthorized');
      expect(consoleError).toHaveBeenCalledWith('Backend returned code 401, body was: {"message":"token expired"}');
    });

    it('fails with the time-out after 10 s', () => {
      vi.useFakeTimers();
      const outcome = run(api.getPackageDetails([]));
      backend.expectOne(API + '/launcher/1/get-package-details');
      vi.advanceTimersByTime(10000);
      expect(errorText(outcome)).toBe('Something went wrong; please try again later. TimeoutError: Timeout has occurred');
    });

    it('reports a network failure as such', () => {
      const outcome = run(api.getPackageDetails([]));
      backend
        .expectOne(API + '/launcher/1/get-package-details')
        .error(new ProgressEvent('error'), { status: 0, statusText: 'Unknown Error' });
      expect(errorText(outcome)).toBe('Something went wrong; please try again later. 0 Unknown Error');
      expect(consoleError.mock.calls[0][0]).toBe('An error occurred:');
    });
  });

  describe('icons', () => {
    it('gives the reply as raw data', async () => {
      const outcome = run(api.getImage('imr.ico', 'games', 'imr'));
      const request = backend.expectOne(API + '/launcher/1/get-package');
      expect(request.request.responseType).toBe('blob');
      request.flush(new Blob([new Uint8Array([0, 0, 1, 0])], { type: 'image/x-icon' }));
      expect(outcome.value?.type).toBe('image/x-icon');
      expect(outcome.value?.size).toBe(4);
    });

    const iconFailures: [string, (request: TestRequest) => void][] = [
      ['an error status', (request) => request.flush(new Blob(['missing']), { status: 404, statusText: 'Not Found' })],
      ['a network failure', (request) => request.error(new ProgressEvent('error'), { status: 0 })],
      ['10 s of silence', () => vi.advanceTimersByTime(10000)],
    ];

    it.each(iconFailures)('gives empty PNG data on %s', (_case, fail) => {
      vi.useFakeTimers();
      const outcome = run(api.getImage('imr.ico', 'games', 'imr'));
      fail(backend.expectOne(API + '/launcher/1/get-package'));
      expect(outcome.error).toBeUndefined();
      expect(outcome.value?.size).toBe(0);
      expect(outcome.value?.type).toBe('image/png');
    });
  });

  describe('sign-in and news failures', () => {
    it('gives an empty reply for a sign-in that fails at the HTTP level', () => {
      const outcome = run(api.logInWithToken('old'));
      backend.expectOne(API + '/launcher/1/user-login').flush('no', { status: 401, statusText: 'Unauthorized' });
      expect(outcome.value).toEqual({});
    });

    it('passes a refused sign-in on as the reply', () => {
      const outcome = run(api.logIn('u', 'wrong'));
      backend.expectOne(API + '/launcher/1/user-login').flush({ error: 'Invalid credentials' });
      expect(outcome.value).toEqual({ error: 'Invalid credentials' });
    });

    it.each([
      ['fails at the HTTP level', (request: TestRequest) => request.flush('down', { status: 500, statusText: 'Internal Server Error' })],
      ['answers without a list', (request: TestRequest) => request.flush({})],
    ])('gives no news when the news request %s', (_case, answer) => {
      const outcome = run(news.getNews('imr'));
      answer(backend.expectOne(API + '/corvane/1/get-news'));
      expect(outcome.value).toEqual([]);
    });
  });
});
