import { HttpClient } from '@angular/common/http';
import { HttpTestingController } from '@angular/common/http/testing';
import { TestBed } from '@angular/core/testing';

import { apiTestingProviders } from './api-testing.testing';
import { apiProxyTable, publicServerListUrl, resolveApiUrl, serverHubBaseUrl } from './api-hosts';
import { serviceHosts } from './generated/service-hosts';

describe('service host table', () => {
  it('maps the three prefixes to https bases built from the host settings', () => {
    expect(apiProxyTable).toEqual([
      { from: '/crv-apis', to: `https://${serviceHosts.launcherApi}/apis` },
      { from: '/halvorn-apis', to: `https://${serviceHosts.launcherApiMirror}/apis` },
      { from: '/halvorn-qtn', to: `https://${serviceHosts.serverHubMirror}` },
    ]);
    expect(serverHubBaseUrl).toBe(`https://${serviceHosts.serverHub}`);
    expect(publicServerListUrl).toBe(`https://${serviceHosts.publicServerList}/outrider?timeleft=&Time_Remaining=&_players=1`);
  });

  it('takes the first entry in table order whose prefix begins the address', () => {
    const table = [
      { from: '/a', to: 'https://first' },
      { from: '/ab', to: 'https://second' },
    ];
    expect(resolveApiUrl('/ab/x', table)).toBe('https://first' + 'b/x');
  });
});

describe('proxyRewriteInterceptor', () => {
  let http: HttpClient;
  let backend: HttpTestingController;

  beforeEach(() => {
    TestBed.configureTestingModule({
      providers: apiTestingProviders(vi.fn()),
    });
    http = TestBed.inject(HttpClient);
    backend = TestBed.inject(HttpTestingController);
  });

  afterEach(() => backend.verify());

  it.each([
    ['/crv-apis/launcher/1/user-login', `https://${serviceHosts.launcherApi}/apis/launcher/1/user-login`],
    ['/halvorn-apis/corvane/1/get-news', `https://${serviceHosts.launcherApiMirror}/apis/corvane/1/get-news`],
    ['/halvorn-qtn/listings/getAll/v2?statusLevel=2', `https://${serviceHosts.serverHubMirror}/listings/getAll/v2?statusLevel=2`],
    [
      `https://${serviceHosts.serverHub}/listings/getAll/v2?statusLevel=2`,
      `https://${serviceHosts.serverHub}/listings/getAll/v2?statusLevel=2`,
    ],
    ['/assets/corvane-logo.png', '/assets/corvane-logo.png'],
  ])('sends %s to %s, otherwise unchanged', (asked, sent) => {
    http.post(asked, 'data={"a":1}', { headers: { 'X-Probe': 'kept' } }).subscribe();
    const request = backend.expectOne(sent);
    expect(request.request.method).toBe('POST');
    expect(request.request.body).toBe('data={"a":1}');
    expect(request.request.headers.get('X-Probe')).toBe('kept');
    request.flush({});
  });
});
