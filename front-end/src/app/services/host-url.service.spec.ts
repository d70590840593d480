import { HttpClient, HttpHeaders } from '@angular/common/http';
import { HttpTestingController } from '@angular/common/http/testing';
import { TestBed } from '@angular/core/testing';

import { apiTestingProviders } from './api-testing.testing';
import { serviceHosts } from './generated/service-hosts';
import { HostUrlService } from './host-url.service';
import { StoreService } from './store.service';

const PRIMARY = `https://${serviceHosts.launcherApi}/apis`;
const MIRROR = `https://${serviceHosts.launcherApiMirror}/apis`;
const CATALOGUE = '/launcher/1/get-applications';
const DETAILS = '/launcher/1/get-package-details';

const cachedReply = {
  applications: [{ id: 'imr', name: 'Iron Meridian', channels: [{ id: 'release', 'current-version': '1.2.0.0' }] }],
};

describe('HostUrlService', () => {
  let hosts: HostUrlService;
  let http: HttpClient;
  let backend: HttpTestingController;
  let open: ReturnType<typeof vi.fn>;
  const headers = new HttpHeaders({ Authorization: 'Bearer t0ken' });

  beforeEach(async () => {
    localStorage.clear();
    open = vi.fn();
    TestBed.configureTestingModule({
      providers: apiTestingProviders(open),
    });
    hosts = TestBed.inject(HostUrlService);
    http = TestBed.inject(HttpClient);
    backend = TestBed.inject(HttpTestingController);
    await TestBed.inject(StoreService).ready;
    vi.useFakeTimers();
  });

  afterEach(() => {
    vi.useRealTimers();
    backend.verify();
  });

  function catalogue(): { result: unknown; done: boolean } {
    const outcome = { result: undefined as unknown, done: false };
    hosts.useApiWithMirrorFallback(CATALOGUE, headers, { applications: 'default' }, http).subscribe((value) => {
      outcome.result = value;
      outcome.done = true;
    });
    return outcome;
  }

  it('starts at the launcher API host', () => {
    expect(hosts.PRIMARY_API).toBe('/crv-apis');
    expect(hosts.MIRROR_APIS).toEqual(['/halvorn-apis']);
    expect(hosts.currentHost).toBe('/crv-apis');
    expect(hosts.getHostUrl()).toBe('/crv-apis');
    expect(hosts.getFullHostUrl()).toBe(PRIMARY);
  });

  it('uses a reply that arrives within 8 s and stays at the host', () => {
    const outcome = catalogue();
    vi.advanceTimersByTime(7999);
    const request = backend.expectOne(PRIMARY + CATALOGUE);
    expect(request.request.method).toBe('POST');
    expect(request.request.body).toBeNull();
    expect(request.request.headers.get('Authorization')).toBe('Bearer t0ken');
    request.flush(cachedReply);
    expect(outcome.result).toEqual(cachedReply);
    expect(hosts.getHostUrl()).toBe('/crv-apis');
  });

  it('moves to the mirror for good when the host stays silent for 8 s, without a message', () => {
    const first = catalogue();
    const silent = backend.expectOne(PRIMARY + CATALOGUE);
    vi.advanceTimersByTime(8000);
    expect(silent.cancelled).toBe(true);

    const mirrored = backend.expectOne(MIRROR + CATALOGUE);
    expect(mirrored.request.body).toBeNull();
    expect(mirrored.request.headers.get('Authorization')).toBe('Bearer t0ken');
    mirrored.flush(cachedReply);
    expect(first.result).toEqual(cachedReply);
    expect(open).not.toHaveBeenCalled();
    expect(hosts.getHostUrl()).toBe('/halvorn-apis');
    expect(hosts.getFullHostUrl()).toBe(MIRROR);

    // The next catalogue starts at the mirror, and a silent mirror is asked once more.
    const second = catalogue();
    backend.expectOne(MIRROR + CATALOGUE);
    vi.advanceTimersByTime(8000);
    backend.expectOne(MIRROR + CATALOGUE).flush(cachedReply);
    expect(second.result).toEqual(cachedReply);
    expect(hosts.getHostUrl()).toBe('/halvorn-apis');
  });

  it('takes the offline answer of a host that fails within 8 s and does not ask the mirror', () => {
    const outcome = catalogue();
    backend.expectOne(PRIMARY + CATALOGUE).flush('down', { status: 500, statusText: 'Internal Server Error' });
    expect(outcome.result).toEqual({ applications: [] });
    expect(hosts.getHostUrl()).toBe('/crv-apis');
    expect(open).toHaveBeenCalledTimes(1);
  });

  it('gives the offline answer 8 s + 10 s after start when host and mirror are both silent', () => {
    localStorage.setItem('offlineApplications', JSON.stringify(cachedReply));
    const outcome = catalogue();
    const silent = backend.expectOne(PRIMARY + CATALOGUE);
    vi.advanceTimersByTime(8000);
    expect(silent.cancelled).toBe(true);
    backend.expectOne(MIRROR + CATALOGUE);
    vi.advanceTimersByTime(9999);
    expect(outcome.done).toBe(false);
    vi.advanceTimersByTime(1);
    expect(outcome.result).toEqual({
      applications: [{ id: 'imr', name: 'Iron Meridian', channels: [{ id: 'release', 'current-version': '0.0.0.0' }] }],
    });
    expect(open.mock.calls.map(([, config]) => config.data.title)).toEqual(['Offline Mode']);
  });

  it('gives the default value when there is no mirror left', () => {
    let result: unknown;
    hosts.tryMirrors([], DETAILS, headers, 'default', http).subscribe((value) => (result = value));
    expect(result).toBe('default');
    expect(hosts.getHostUrl()).toBe('/crv-apis');
  });

  it('switches to each mirror before asking it and stays at the last one when all fail', () => {
    let result: unknown;
    hosts.tryMirrors(['/halvorn-apis', '/crv-apis'], DETAILS, headers, 'default', http).subscribe((value) => (result = value));
    expect(hosts.getHostUrl()).toBe('/halvorn-apis');
    backend.expectOne(MIRROR + DETAILS).flush('no', { status: 502, statusText: 'Bad Gateway' });
    expect(hosts.getHostUrl()).toBe('/crv-apis');
    const last = backend.expectOne(PRIMARY + DETAILS);
    expect(last.request.headers.get('Authorization')).toBe('Bearer t0ken');
    // A mirror has no time limit of its own; the request limit of 10 s still ends it.
    vi.advanceTimersByTime(10000);
    expect(result).toBe('default');
    expect(hosts.getHostUrl()).toBe('/crv-apis');
  });
});
