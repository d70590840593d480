import { HttpClient, HttpDownloadProgressEvent, HttpErrorResponse, HttpEventType } from '@angular/common/http';
import { HttpTestingController } from '@angular/common/http/testing';
import { TestBed } from '@angular/core/testing';
import { TimeoutError } from 'rxjs';

import { apiTestingProviders } from './api-testing.testing';
import { MessageDialog } from './dialogs/message-dialog';
import { serviceHosts } from './generated/service-hosts';
import { StoreService } from './store.service';

const API = `https://${serviceHosts.launcherApi}/apis`;
const CATALOGUE = '/crv-apis/launcher/1/get-applications';
const SIGN_IN = '/crv-apis/launcher/1/user-login';
const NEWS = '/crv-apis/corvane/1/get-news';
const HUB = `https://${serviceHosts.serverHub}/listings/getAll/v2?statusLevel=2`;

const SERVER_ERROR = { status: 500, statusText: 'Internal Server Error' };

const onlineReply = {
  applications: [
    {
      id: 'imr',
      name: 'Iron Meridian',
      channels: [
        { id: 'release', 'current-version': '1.2.0.0' },
        { id: 'testing', 'current-version': '1.3.0.0', serverchannel: 'test' },
      ],
    },
    { id: 'fso', name: 'Frost Standoff', channels: [{ id: 'release', 'current-version': '2.0.0.1' }] },
  ],
  extra: 'kept',
};

describe('offlineModeInterceptor', () => {
  let http: HttpClient;
  let backend: HttpTestingController;
  let store: StoreService;
  let open: ReturnType<typeof vi.fn>;

  beforeEach(async () => {
    localStorage.clear();
    open = vi.fn();
    TestBed.configureTestingModule({
      providers: apiTestingProviders(open),
    });
    http = TestBed.inject(HttpClient);
    backend = TestBed.inject(HttpTestingController);
    store = TestBed.inject(StoreService);
    await store.ready;
  });

  afterEach(() => {
    vi.useRealTimers();
    backend.verify();
  });

  function post(url: string): { body?: unknown; error?: unknown } {
    const outcome: { body?: unknown; error?: unknown } = {};
    http.post(url, 'data={}').subscribe({ next: (body) => (outcome.body = body), error: (error) => (outcome.error = error) });
    return outcome;
  }

  function messages(): string[] {
    return open.mock.calls.map(([component, config]) => {
      expect(component).toBe(MessageDialog);
      return `${config.data.title} / ${config.data.message}`;
    });
  }

  it('caches every successful catalogue reply as it came, without a message while online', () => {
    const outcome = post(CATALOGUE);
    backend.expectOne(API + '/launcher/1/get-applications').flush(onlineReply);
    expect(outcome.body).toEqual(onlineReply);
    expect(JSON.parse(localStorage.getItem('offlineApplications')!)).toEqual(onlineReply);
    expect(store.isOfflineMode()).toBe(false);
    expect(messages()).toEqual([]);
  });

  it('goes offline once with the cached catalogue, then comes back online once', () => {
    localStorage.setItem('offlineApplications', JSON.stringify(onlineReply));

    const first = post(CATALOGUE);
    backend.expectOne(API + '/launcher/1/get-applications').flush('down', SERVER_ERROR);
    expect(first.error).toBeUndefined();
    expect(first.body).toEqual({
      ...onlineReply,
      applications: [
        {
          ...onlineReply.applications[0],
          channels: [
            { id: 'release', 'current-version': '0.0.0.0' },
            { id: 'testing', 'current-version': '0.0.0.0', serverchannel: 'test' },
          ],
        },
        { ...onlineReply.applications[1], channels: [{ id: 'release', 'current-version': '0.0.0.0' }] },
      ],
    });
    expect(store.isOfflineMode()).toBe(true);
    expect(messages()).toEqual(['Offline Mode / The API server is unavailable. You can still access basic features.']);
    // The cache itself keeps the real versions for the next time.
    expect(JSON.parse(localStorage.getItem('offlineApplications')!)).toEqual(onlineReply);

    const second = post(CATALOGUE);
    backend.expectOne(API + '/launcher/1/get-applications').error(new ProgressEvent('error'), { status: 0 });
    expect((second.body as typeof onlineReply).applications).toHaveLength(2);
    expect(messages()).toHaveLength(1);

    const back = post(CATALOGUE);
    backend.expectOne(API + '/launcher/1/get-applications').flush(onlineReply);
    expect(back.body).toEqual(onlineReply);
    expect(store.isOfflineMode()).toBe(false);
    expect(messages()).toEqual([
      'Offline Mode / The API server is unavailable. You can still access basic features.',
      'Online Again / The API server is back online.',
    ]);
  });

  it.each([
    ['nothing cached', null],
    ['a cache that is not JSON', '{"applications": ['],
    ['a cache without a list of applications', '{"applications": 3}'],
  ])('answers an empty catalogue with "Server Offline" when there is %s', (_case, cached) => {
    if (cached !== null) {
      localStorage.setItem('offlineApplications', cached);
    }
    const outcome = post(CATALOGUE);
    backend.expectOne(API + '/launcher/1/get-applications').flush('down', SERVER_ERROR);
    expect(outcome.body).toEqual({ applications: [] });
    expect(store.isOfflineMode()).toBe(true);
    expect(messages()).toEqual(['Server Offline / The API server is unavailable. Please try again later.']);
  });

  type Failure = (request: ReturnType<HttpTestingController['expectOne']>) => void;
  const failures: [string, Failure][] = [
    ['an error status', (request) => request.flush({ error: 'nope' }, { status: 401, statusText: 'Unauthorized' })],
    ['a network failure', (request) => request.error(new ProgressEvent('error'), { status: 0 })],
    ['10 s of silence', () => vi.advanceTimersByTime(10000)],
  ];

  it.each(failures)('answers a sign-in that fails with %s with an empty object', (_case, fail) => {
    vi.useFakeTimers();
    const outcome = post(SIGN_IN);
    fail(backend.expectOne(API + '/launcher/1/user-login'));
    expect(outcome.error).toBeUndefined();
    expect(outcome.body).toEqual({});
    expect(messages()).toEqual([]);
  });

  it.each(failures)('answers news that fail with %s with no news', (_case, fail) => {
    vi.useFakeTimers();
    const outcome = post(NEWS);
    fail(backend.expectOne(API + '/corvane/1/get-news'));
    expect(outcome.body).toEqual({ news: [] });
  });

  it('passes any other failure on unchanged', () => {
    const outcome: { error?: unknown } = {};
    http.get(HUB).subscribe({ error: (error) => (outcome.error = error) });
    backend.expectOne(HUB).flush('busy', { status: 503, statusText: 'Service Unavailable' });
    expect(outcome.error).toBeInstanceOf(HttpErrorResponse);
    expect((outcome.error as HttpErrorResponse).status).toBe(503);
    expect(store.isOfflineMode()).toBe(false);
  });

  it('ends any request without a response after 10 s with a time-out error', () => {
    vi.useFakeTimers();
    const outcome: { error?: unknown } = {};
    http.get(HUB).subscribe({ error: (error) => (outcome.error = error) });
    const request = backend.expectOne(HUB);
    vi.advanceTimersByTime(9999);
    expect(outcome.error).toBeUndefined();
    vi.advanceTimersByTime(1);
    expect(outcome.error).toBeInstanceOf(TimeoutError);
    expect(String(outcome.error)).toBe('TimeoutError: Timeout has occurred');
    expect(request.cancelled).toBe(true);
  });

  it('counts only the response against the limit, not the progress before it', () => {
    vi.useFakeTimers();
    const events: HttpEventType[] = [];
    let error: unknown;
    http.get(HUB, { observe: 'events', reportProgress: true }).subscribe({
      next: (event) => events.push(event.type),
      error: (failure) => (error = failure),
    });
    const request = backend.expectOne(HUB);
    vi.advanceTimersByTime(5000);
    request.event({ type: HttpEventType.DownloadProgress, loaded: 10 } as HttpDownloadProgressEvent);
    vi.advanceTimersByTime(5000);
    expect(events).toContain(HttpEventType.DownloadProgress);
    expect(error).toBeInstanceOf(TimeoutError);
  });

  it('leaves a response that arrived in time alone after the limit', () => {
    vi.useFakeTimers();
    let body: unknown;
    http.get(HUB).subscribe((value) => (body = value));
    vi.advanceTimersByTime(9000);
    backend.expectOne(HUB).flush([{ id: 'a' }]);
    vi.advanceTimersByTime(5000);
    expect(body).toEqual([{ id: 'a' }]);
  });
});
