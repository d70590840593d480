import { before, after, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { X509Certificate } from 'node:crypto';
import { readFile, rm, writeFile } from 'node:fs/promises';
import tls from 'node:tls';
import path from 'node:path';
import { startService } from '../src/service.js';
import { Accounts } from '../src/accounts.js';
import { run, temporaryDir } from './support/helpers.js';
import { request, post, control } from './support/client.js';

const API = '/apis/launcher/1';
let stateDir;
let service;
let ca;
let urls;
let controlUrl;

before(async () => {
  stateDir = await temporaryDir('service');
  service = await startService({ stateDir, portBase: 0, freshCa: true, warn: () => {} });
  const info = service.info();
  ca = await readFile(info.caFile, 'utf8');
  urls = info.urls;
  controlUrl = info.controlUrl;
});

after(async () => {
  await service?.close();
  await rm(stateDir, { recursive: true, force: true });
});

beforeEach(async () => {
  await control(controlUrl, 'POST', '/reset');
});

const NEWS = '/apis/corvane/1';
const api = (route, value, options = {}) =>
  post(urls.launcherApi, `${route === 'get-news' ? NEWS : API}/${route}`, value, { ca, ...options });

async function signIn(username = 'demo', password = 'corvane-demo') {
  const reply = (await api('user-login', { username, password })).json();
  assert.ok(reply.accessToken, `signed in as ${username}`);
  return reply;
}

test('every listener is HTTPS on loopback with a certificate from the printed CA only', async () => {
  const info = service.info();
  for (const url of Object.values(info.urls)) {
    assert.match(url, /^https:\/\/127\.0\.0\.1:\d+$/);
  }
  await assert.rejects(
    request(`${urls.serverHub}/listings/getAll/v2?statusLevel=2`),
    /self[- ]signed|unable to verify|certificate/i,
    'the system trust store does not know the service',
  );
  const trusted = await request(`${urls.serverHub}/listings/getAll/v2?statusLevel=2`, { ca });
  assert.equal(trusted.status, 200);
  const { stdout } = await run('openssl', ['verify', '-CAfile', info.caFile, info.serverCertFile]);
  assert.match(stdout, /OK/);
  // The web view pins the server certificate itself: it must be the one served.
  const served = await new Promise((resolve, reject) => {
    const socket = tls.connect({ host: '127.0.0.1', port: info.ports.launcherApiMirror, ca }, () => {
      resolve(socket.getPeerCertificate().raw);
      socket.end();
    });
    socket.on('error', reject);
  });
  assert.deepEqual(served, new X509Certificate(await readFile(info.serverCertFile)).raw);
  assert.deepEqual(info.launcherEnvironment, { CORVANE_TEST_CA_FILE: info.caFile, CORVANE_LOCAL_SERVICE_CERT: info.serverCertFile });
  const saved = JSON.parse(await readFile(path.join(stateDir, 'service.json'), 'utf8'));
  assert.equal(saved.caFile, info.caFile);
  assert.equal(saved.ports.launcherApi, info.ports.launcherApi);
});

test('the catalogue: games with channels and extended data; a signed-in user sees one more channel', async () => {
  const anonymous = (await api('get-applications', undefined)).json().applications;
  const byId = Object.fromEntries(anonymous.map((a) => [a.id, a]));
  assert.deepEqual(Object.keys(byId).sort(), ['cvf', 'imr', 'lh', 'map-tools', 'otr']);
  assert.equal(byId['map-tools'].category, 'tools');
  assert.equal(byId.cvf.type, 'crv-game-cvf');
  assert.deepEqual(byId.imr.channels, [{ id: 'release', name: 'Release', 'current-version': '1.1.0.0' }]);
  assert.ok(byId.lh['extended-data'].some((d) => d.name === 'application.isservicable' && d.value === 'false'));
  for (const app of anonymous) {
    assert.ok(app.channels.length > 0);
    for (const link of app['web-links']) {
      assert.ok(link.uri.startsWith(urls.launcherApi), 'links stay on this machine');
    }
  }
  assert.deepEqual(
    byId.cvf.channels.map((c) => c.id),
    ['release'],
  );

  const { accessToken } = await signIn();
  const signedIn = (await api('get-applications', undefined, { token: `Bearer ${accessToken}` })).json().applications;
  assert.deepEqual(
    signedIn.find((a) => a.id === 'cvf').channels.map((c) => c.id),
    ['release', 'testing'],
  );
  const unknown = (await api('get-applications', undefined, { token: 'Bearer not-a-token' })).json().applications;
  assert.deepEqual(
    unknown.find((a) => a.id === 'cvf').channels.map((c) => c.id),
    ['release'],
  );

  await control(controlUrl, 'POST', '/catalogue', { currentVersions: { 'imr/release': '1.0.0.0' } });
  const switched = (await api('get-applications', undefined)).json().applications;
  assert.equal(switched.find((a) => a.id === 'imr').channels[0]['current-version'], '1.0.0.0');
  const log = (await control(controlUrl, 'GET', '/requests?route=get-applications')).body.requests;
  assert.deepEqual(
    log.map((e) => e.authorization),
    ['absent', 'valid', 'invalid', 'absent'],
  );
});

test('bodies are read as "data=" and raw JSON, never form-decoded', async () => {
  // The password holds & = + %, which form decoding would change.
  const reply = (await api('user-login', { username: 'pilot', password: 'p&ss=w+rd%1' })).json();
  assert.equal(reply.username, 'pilot');
  const bad = [
    // body, content type, status, message
    ['{"username":"demo"}', 'application/x-www-form-urlencoded;', 400, /"data=" followed by a JSON text/],
    ['data={"username":', 'application/x-www-form-urlencoded;', 400, /does not parse/],
    ['data={"username":"demo","password":"corvane-demo"}', 'application/json', 415, /Content-Type must be/],
    ['data=%7B%22category%22%3A%22imr%22%7D', 'application/x-www-form-urlencoded', 400, /does not parse/],
  ];
  for (const [raw, contentType, status, message] of bad) {
    const response = await api('user-login', undefined, { raw, contentType });
    assert.equal(response.status, status, raw);
    assert.match(response.json().error, message, raw);
  }
  const logged = (await control(controlUrl, 'GET', '/requests?route=user-login')).body.requests[0];
  assert.equal(logged.body, 'data={"username":"pilot","password":"<redacted>"}', 'passwords stay out of the log');
});

test('sign-in: password, refresh tokens that rotate, refusals', async () => {
  const first = await signIn();
  assert.deepEqual(Object.keys(first).sort(), ['accessToken', 'refreshToken', 'userid', 'username']);
  assert.equal(first.userid, 1001);
  const second = (await api('user-login', { refreshToken: first.refreshToken })).json();
  assert.equal(second.username, 'demo');
  assert.notEqual(second.refreshToken, first.refreshToken);
  assert.notEqual(second.accessToken, first.accessToken);
  assert.deepEqual(
    (await api('user-login', { refreshToken: first.refreshToken })).json(),
    { error: true },
    'a used refresh token is refused',
  );
  assert.deepEqual((await api('user-login', { username: 'demo', password: 'wrong' })).json(), { error: 'Invalid credentials' });

  // Issued refresh tokens survive a restart of the service.
  const reloaded = new Accounts(path.join(stateDir, 'refresh-tokens.json'));
  assert.equal((await reloaded.signIn({ refreshToken: second.refreshToken })).username, 'demo');
});

test('packages: manifests, archives, icons and the dependency, with or without a bearer token', async () => {
  const fixtures = JSON.parse(await readFile(service.info().fixtures, 'utf8'));
  const imr = fixtures.games.find((g) => g.id === 'imr');
  const cases = [
    // request, status, content type, expected bytes file
    [{ category: 'games', name: 'manifest.xml', subcategory: 'imr', version: '1.0.0.0' }, 200, 'application/xml', imr.versions[0].manifest],
    [
      { category: 'games', name: 'data.zip', subcategory: 'imr', version: '1.0.0.0' },
      200,
      'application/octet-stream',
      imr.versions[0].packages.find((p) => p.name === 'data.zip').file,
    ],
    [{ category: 'games', name: 'imr.ico', subcategory: 'imr' }, 200, 'image/x-icon', imr.icon],
    [{ category: 'dependencies', name: 'corvane-runtime.zip' }, 200, 'application/octet-stream', fixtures.dependencies[0]?.file],
    [{ category: 'games', name: 'core.zip', subcategory: 'imr', version: '9.9.9.9' }, 404],
    [{ category: 'games', name: '..', subcategory: 'imr', version: '1.0.0.0' }, 404],
    [{ category: 'games', name: 'manifest.xml', subcategory: '../games/imr', version: '1.0.0.0' }, 404],
    // The account game's packages are served without a token too: the wire form has no refusal for them.
    [{ category: 'games', name: 'core.zip', subcategory: 'cvf', version: '1.0.0.0' }, 200, 'application/octet-stream'],
    [{ category: 'games', name: 'cvf.ico', subcategory: 'cvf' }, 200, 'image/x-icon'],
    [{ name: 'core.zip' }, 400],
  ];
  for (const [item, status, type, file] of cases) {
    const response = await api('get-package', item, { token: '' });
    assert.equal(response.status, status, JSON.stringify(item));
    if (type) {
      assert.equal(response.headers['content-type'], type);
    }
    if (file) {
      assert.deepEqual(response.body, await readFile(file));
    }
  }
  const { accessToken } = await signIn();
  const withToken = await api(
    'get-package',
    { category: 'games', name: 'core.zip', subcategory: 'cvf', version: '1.0.0.0' },
    { token: `Bearer ${accessToken}` },
  );
  assert.equal(withToken.status, 200);
  const log = (await control(controlUrl, 'GET', '/requests?route=get-package')).body.requests;
  assert.deepEqual(
    log.slice(-2).map((entry) => entry.authorization),
    ['empty', 'valid'],
  );
});

test('named scenarios: account-only packages, dependency checksums in manifests, packages in other letter case', async () => {
  const fixtures = JSON.parse(await readFile(service.info().fixtures, 'utf8'));
  const cvfCore = { category: 'games', name: 'core.zip', subcategory: 'cvf', version: '1.0.0.0' };
  await control(controlUrl, 'POST', '/scenarios', { route: 'get-package', mode: 'needs-account' });
  assert.equal((await api('get-package', cvfCore, { token: '' })).status, 401);
  assert.equal((await api('get-package', { category: 'games', name: 'cvf.ico', subcategory: 'cvf' }, { token: '' })).status, 200);
  const { accessToken } = await signIn();
  assert.equal((await api('get-package', cvfCore, { token: `Bearer ${accessToken}` })).status, 200);

  // By default a Dependency element has only its name; the scenario adds the package's SHA-256.
  await control(controlUrl, 'POST', '/reset');
  const manifest = { category: 'games', name: 'manifest.xml', subcategory: 'imr', version: '1.0.0.0' };
  const plain = (await api('get-package', manifest)).body.toString('utf8');
  for (const element of plain.match(/<Dependency\b[^>]*>/g) ?? []) {
    assert.match(element, /^<Dependency name="[^"]*"\/>$/);
  }
  await control(controlUrl, 'POST', '/scenarios', { route: 'get-package', mode: 'dependency-checksum' });
  const withSums = (await api('get-package', manifest)).body.toString('utf8');
  for (const dependency of fixtures.dependencies) {
    assert.ok(withSums.includes(`<Dependency name="${dependency.name}" checksum="${dependency.sha256}"/>`), withSums);
  }
  assert.equal(withSums.replace(/(<Dependency name="[^"]*") checksum="[0-9a-f]{64}"/g, '$1'), plain);

  // Other forms of the world-case game's packages; details report their sizes.
  await control(controlUrl, 'POST', '/reset');
  const data = { category: 'games', name: 'data.zip', subcategory: 'imr', version: '1.0.0.0' };
  const variant = path.join(fixtures.variants.worldCase.dir, 'games', 'imr', '1.0.0.0', 'data.zip');
  assert.ok(fixtures.variants.worldCase.packages.includes(variant));
  assert.notDeepEqual((await api('get-package', data)).body, await readFile(variant));
  await control(controlUrl, 'POST', '/scenarios', { service: 'launcherApi', route: '*', mode: 'world-case' });
  assert.deepEqual((await api('get-package', data)).body, await readFile(variant));
  const details = (await api('get-package-details', { packages: [data, manifest] })).json().packages;
  assert.equal(details[0].size, (await readFile(variant)).length);
  assert.equal(details[1].size, (await readFile(fixtures.games[0].versions[0].manifest)).length);

  // The win32 game's packages, its manifest and the dependency with 32-bit programs.
  await control(controlUrl, 'POST', '/reset');
  const win32 = fixtures.variants.win32;
  const runtime = { category: 'dependencies', name: 'corvane-runtime.zip' };
  const served = [
    [
      { category: 'games', name: 'core.zip', subcategory: 'imr', version: '1.0.0.0' },
      path.join(win32.dir, 'games', 'imr', '1.0.0.0', 'core.zip'),
    ],
    [manifest, path.join(win32.dir, 'games', 'imr', '1.0.0.0', 'manifest.xml')],
    [runtime, path.join(win32.dir, 'dependencies', 'corvane-runtime.zip')],
  ];
  for (const [item, file] of served) {
    assert.notDeepEqual((await api('get-package', item)).body, await readFile(file), file);
  }
  await control(controlUrl, 'POST', '/scenarios', { service: 'launcherApi', route: '*', mode: 'win32' });
  for (const [item, file] of served) {
    assert.deepEqual((await api('get-package', item)).body, await readFile(file), file);
  }
  const win32Details = (await api('get-package-details', { packages: served.map(([item]) => item) })).json().packages;
  assert.deepEqual(
    win32Details.map((item) => item.size),
    await Promise.all(served.map(async ([, file]) => (await readFile(file)).length)),
  );
});

test('package details echo the request with the sizes of the served files', async () => {
  const packages = [
    { name: 'core.zip', category: 'games', subcategory: 'imr', version: '1.0.0.0' },
    { name: 'terrain.mix.patch.1.1.0.0.zip', category: 'games', subcategory: 'imr', version: '1.1.0.0' },
    { name: 'corvane-runtime.zip', category: 'dependencies' },
    { name: 'missing.zip', category: 'games', subcategory: 'imr', version: '1.0.0.0' },
  ];
  const reply = (await api('get-package-details', { packages })).json().packages;
  assert.deepEqual(
    reply.map(({ size, ...rest }) => rest),
    [packages[0], packages[1], { name: 'corvane-runtime.zip', category: 'dependencies', subcategory: null, version: null }, packages[3]],
  );
  for (const [i, item] of reply.entries()) {
    const served = await api('get-package', packages[i], { token: '' });
    assert.equal(item.size, served.status === 200 ? served.body.length : 0, item.name);
  }
});

test('news for the home page and per game, with pictures and pages on this machine', async () => {
  const home = (await api('get-news', { category: 'launcher-home' })).json().news;
  assert.equal(home.length, 3);
  for (const item of home) {
    assert.deepEqual(Object.keys(item), ['topic-id', 'title', 'blurb', 'uri', 'image', 'date']);
    const picture = await request(item.image, { ca });
    assert.equal(picture.headers['content-type'], 'image/png');
    assert.equal(picture.body.subarray(1, 4).toString(), 'PNG');
    const page = await request(item.uri, { ca });
    assert.equal(page.status, 200);
    assert.ok(!page.text.includes('<img'), 'outside text is escaped in pages');
  }
  assert.equal((await api('get-news', { category: 'imr' })).json().news.length, 2);
  assert.deepEqual((await api('get-news', { category: 'nobody' })).json(), { news: [] });
});

test('server lists: hub and mirror in the hub form, the outside list with decimal texts', async () => {
  for (const base of [urls.serverHub, urls.serverHubMirror]) {
    const servers = (await request(`${base}/listings/getAll/v2?statusLevel=2`, { ca })).json();
    assert.ok(servers.some((s) => s.status?.password === true));
    assert.ok(
      servers.some((s) => s.status && s.status.numplayers === s.status.maxplayers),
      'a full server',
    );
    assert.ok(
      servers.some((s) => !s.status),
      'a server without status',
    );
    for (const s of servers) {
      assert.match(s.address, /^127\./);
      assert.equal(typeof s.port, 'number');
      if (s.status) {
        assert.equal(s.status.players.length, s.status.numplayers);
      }
    }
  }
  const outside = (await request(`${urls.publicServerList}/outrider?timeleft=&Time_Remaining=&_players=1`, { ca })).json();
  for (const s of outside) {
    assert.deepEqual(Object.keys(s), ['ip', 'hostport', 'hostname', 'mapname', 'players', 'maxplayers', 'password']);
    assert.equal(typeof s.hostport, 'string');
    assert.match(s.ip, /^127\./);
  }
  assert.ok(outside.some((s) => s.password === '1'));
  assert.ok(outside.some((s) => s.hostport === '' && s.maxplayers === ''));
  assert.ok(
    outside.some((s) => s.players.length > 0 && s.players.length === Number(s.maxplayers)),
    'a full server',
  );
});

test('the many-servers scenario: the hub answers as many servers as asked, each on its own address', async () => {
  const listings = `${urls.serverHub}/listings/getAll/v2?statusLevel=2`;
  await control(controlUrl, 'POST', '/scenarios', { service: 'serverHub', route: 'listings', mode: 'many-servers', count: 1000, times: 1 });
  const many = (await request(listings, { ca })).json();
  assert.equal(many.length, 1000);
  assert.equal(new Set(many.map((s) => s.id)).size, 1000);
  assert.equal(new Set(many.map((s) => s.address)).size, 1000);
  assert.deepEqual(new Set(many.map((s) => s.game)), new Set(['imr', 'cvf', 'otr', 'lh']));
  for (const s of many) {
    assert.match(s.address, /^127\./);
    assert.equal(s.status.players.length, s.status.numplayers);
    assert.ok(s.status.numplayers <= s.status.maxplayers);
  }
  assert.equal(many.filter((s) => s.status.name.endsWith('#01000')).length, 1);
  // Used up: the default list again.
  assert.ok((await request(listings, { ca })).json().length < 20);
  assert.equal((await control(controlUrl, 'POST', '/scenarios', { route: 'listings', mode: 'many-servers', count: -1 })).status, 400);
});

test('CORS: preflights are answered and every answer, errors included, names the origin', async () => {
  const origin = 'corvane://localhost';
  const preflight = await request(`${urls.launcherApi}${API}/get-package-details`, {
    method: 'OPTIONS',
    headers: { Origin: origin, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'authorization,content-type' },
    ca,
  });
  assert.equal(preflight.status, 204);
  assert.equal(preflight.headers['access-control-allow-origin'], origin);
  assert.equal(preflight.headers['access-control-allow-headers'], 'authorization,content-type');
  assert.match(preflight.headers['access-control-allow-methods'], /POST/);
  const failed = await request(`${urls.launcherApi}${API}/no-such-call`, { method: 'POST', headers: { Origin: origin }, body: '', ca });
  assert.equal(failed.status, 404);
  assert.equal(failed.headers['access-control-allow-origin'], origin);
  const wrongMethod = await request(`${urls.launcherApi}${NEWS}/get-news`, { headers: { Origin: origin }, ca });
  assert.equal(wrongMethod.status, 405);
});

test('scenarios change one route of one service, for a number of requests or matching fields', async () => {
  const manifest = { category: 'games', name: 'manifest.xml', subcategory: 'imr', version: '1.0.0.0' };
  const data = { category: 'games', name: 'data.zip', subcategory: 'imr', version: '1.0.0.0' };
  const full = (await api('get-package', data)).body;

  const cases = [
    // scenario, call, check
    [
      { service: 'launcherApi', route: 'get-applications', mode: 'status', status: 503 },
      () => api('get-applications', undefined),
      (r) => assert.equal(r.status, 503),
    ],
    [{ route: 'get-applications', mode: 'badjson' }, () => api('get-applications', undefined), (r) => assert.throws(() => r.json())],
    [
      { route: 'get-package', mode: 'truncated', bytes: 1000, match: { name: 'data.zip' } },
      () => api('get-package', data),
      (r) => {
        assert.equal(r.aborted, true);
        assert.equal(r.body.length, 1000);
      },
    ],
    [{ route: 'get-package', mode: 'wrongsize' }, () => api('get-package', data), (r) => assert.equal(r.body.length, full.length - 1)],
    [
      { route: 'get-package-details', mode: 'wrongsize' },
      () => api('get-package-details', { packages: [data] }),
      (r) => assert.equal(r.json().packages[0].size, full.length + 1),
    ],
    [
      { route: 'get-package', mode: 'throttle', chunkBytes: Math.ceil(full.length / 4), intervalMs: 40 },
      () => api('get-package', data),
      (r) => {
        assert.deepEqual(r.body, full);
        assert.ok(r.arrivals.length >= 4);
        assert.ok(r.arrivals.at(-1).at - r.arrivals[0].at >= 100);
      },
    ],
    [
      { route: 'get-package', mode: 'oversized', extraBytes: 5000 },
      () => api('get-package', data),
      (r) => {
        assert.equal(r.headers['content-length'], String(full.length + 5000));
        assert.deepEqual(r.body.subarray(0, full.length), full);
        assert.equal(r.body.length, full.length + 5000);
      },
    ],
    [
      { route: 'get-package', mode: 'oversized', announce: false },
      () => api('get-package', data),
      (r) => {
        assert.equal(r.headers['content-length'], undefined);
        assert.equal(r.headers['transfer-encoding'], 'chunked');
        assert.equal(r.body.length, full.length + 1024 * 1024);
      },
    ],
    [
      { route: 'get-package', mode: 'redirect' },
      () => api('get-package', data),
      (r) => {
        assert.equal(r.status, 302);
        assert.match(r.headers.location, /^http:\/\/127\.0\.0\.1:/);
        assert.equal(r.body.length, 0);
      },
    ],
    [
      { route: 'user-login', mode: 'refuse' },
      () => api('user-login', { username: 'demo', password: 'corvane-demo' }),
      (r) => assert.deepEqual(r.json(), { error: 'Invalid credentials' }),
    ],
    [
      { route: 'get-package-details', mode: 'refuse' },
      () => api('get-package-details', { packages: [data] }),
      (r) => assert.equal(r.status, 401),
    ],
    [
      { route: 'user-login', mode: 'incomplete' },
      () => api('user-login', { username: 'demo', password: 'corvane-demo' }),
      (r) => {
        assert.equal(r.json().userid, 0);
        assert.equal(r.json().username, 'demo');
      },
    ],
    [
      { route: 'get-news', mode: 'body', body: { notNews: 1 } },
      () => api('get-news', { category: 'imr' }),
      (r) => assert.deepEqual(r.json(), { notNews: 1 }),
    ],
    [
      { route: 'get-news', mode: 'delay', ms: 300 },
      async () => {
        const t = Date.now();
        const r = await api('get-news', { category: 'imr' });
        r.took = Date.now() - t;
        return r;
      },
      (r) => {
        assert.ok(r.took >= 290);
        assert.equal(r.json().news.length, 2);
      },
    ],
    [
      { service: 'serverHub', route: 'listings', mode: 'drop' },
      () => request(`${urls.serverHub}/listings/getAll/v2?statusLevel=2`, { ca }).catch((e) => e),
      (r) => assert.match(r.message, /socket hang up|ECONNRESET/),
    ],
  ];
  for (const [scenario, call, check] of cases) {
    await control(controlUrl, 'POST', '/reset');
    assert.equal((await control(controlUrl, 'POST', '/scenarios', scenario)).status, 200);
    await check(await call());
    const log = (await control(controlUrl, 'GET', '/requests')).body.requests;
    assert.equal(log.at(-1).scenario, scenario.mode, JSON.stringify(scenario));
  }

  // Scoped by service: the mirror keeps answering while the primary fails.
  await control(controlUrl, 'POST', '/reset');
  await control(controlUrl, 'POST', '/scenarios', { service: 'launcherApi', route: '*', mode: 'status', status: 500 });
  assert.equal((await api('get-applications', undefined)).status, 500);
  assert.equal((await post(urls.launcherApiMirror, `${API}/get-applications`, undefined, { ca })).status, 200);

  // times: the scenario applies to that many requests, then the route is normal again.
  await control(controlUrl, 'POST', '/reset');
  await control(controlUrl, 'POST', '/scenarios', { route: 'get-package', mode: 'status', status: 404, times: 1, match: manifest });
  assert.equal((await api('get-package', data)).status, 200, 'another package is not matched');
  assert.equal((await api('get-package', manifest)).status, 404);
  assert.equal((await api('get-package', manifest)).status, 200);
  assert.deepEqual((await control(controlUrl, 'GET', '/scenarios')).body.scenarios, []);
});

test('a hang holds the connection without an answer, then closes it at its bound', async () => {
  await control(controlUrl, 'POST', '/scenarios', { service: 'publicServerList', route: 'outrider', mode: 'hang', ms: 400 });
  const started = Date.now();
  const outcome = await request(`${urls.publicServerList}/outrider`, { ca }).catch((e) => e);
  assert.ok(outcome instanceof Error, 'no answer arrives');
  assert.ok(Date.now() - started >= 380, 'the connection was held');
  const log = (await control(controlUrl, 'GET', '/requests')).body.requests;
  assert.equal(log.at(-1).status, 'held');
});

test('a hold keeps the request unanswered until the control port releases it, then answers it normally', async () => {
  await control(controlUrl, 'POST', '/scenarios', { service: 'publicServerList', route: 'outrider', mode: 'hold', times: 1 });
  const answer = request(`${urls.publicServerList}/outrider`, { ca });
  let held = [];
  while (held.length === 0) {
    held = (await control(controlUrl, 'GET', '/requests?route=outrider')).body.requests.filter((r) => r.status === 'held');
  }
  assert.deepEqual((await control(controlUrl, 'POST', '/release')).body, { released: 1 });
  assert.equal((await answer).status, 200);
  assert.equal((await control(controlUrl, 'POST', '/release')).body.released, 0);
});

test('the control port refuses bad scenarios with a reason', async () => {
  const cases = [
    [{ mode: 'explode' }, /"mode" must be one of/],
    [{ service: 'nowhere', mode: 'ok' }, /"service" must be/],
    [{ service: 'serverHub', route: 'get-news', mode: 'ok' }, /"route" must be/],
    [{ mode: 'status' }, /"status" is required/],
    [{ mode: 'hang', ms: 3_600_000 }, /"ms" must be an integer from 0 to 120000/],
    [{ mode: 'ok', match: 'name' }, /"match" must be an object/],
  ];
  for (const [scenario, message] of cases) {
    const answer = await control(controlUrl, 'POST', '/scenarios', scenario);
    assert.equal(answer.status, 400, JSON.stringify(scenario));
    assert.match(answer.body.error, message);
  }
  assert.equal((await control(controlUrl, 'POST', '/catalogue', { currentVersions: { imr: '1' } })).status, 400);
  assert.equal((await control(controlUrl, 'GET', '/nothing')).status, 404);
});

test("the update feed: nothing by default, then a release signed with the service's key", async () => {
  const feedUrl = `${urls.launcherApi}${API}/get-launcher-versions`;
  assert.equal((await request(feedUrl, { ca })).status, 204);
  const publicKey = service.info().updaterPublicKeyFile;
  const work = await temporaryDir('update');
  try {
    const cases = [
      // signature mode, verifies with the service's key, algorithm
      ['prehashed', true, 'ED'],
      ['legacy', true, 'Ed'],
      ['corrupt', false, 'ED'],
      ['other-key', false, 'ED'],
    ];
    for (const [signature, verifies, algorithm] of cases) {
      const offer = await control(controlUrl, 'POST', '/update', { version: '0.1.13', signature });
      assert.equal(offer.status, 200, signature);
      for (const base of [urls.launcherApi, urls.launcherApiMirror]) {
        const feed = (await request(`${base}${API}/get-launcher-versions`, { ca })).json();
        assert.equal(feed.version, '0.1.13');
        assert.deepEqual(Object.keys(feed.platforms).sort(), ['linux-x86_64', 'windows-x86_64']);
        assert.ok(feed.platforms['linux-x86_64'].url.startsWith(base));
      }
      const feed = (await request(feedUrl, { ca })).json();
      const entry = feed.platforms['linux-x86_64'];
      const artifact = await request(entry.url, { ca });
      assert.equal(artifact.status, 200);
      const signatureText = Buffer.from(entry.signature, 'base64').toString('utf8');
      assert.equal(Buffer.from(signatureText.split('\n')[1], 'base64').subarray(0, 2).toString('latin1'), algorithm);
      const file = path.join(work, 'artifact');
      await writeFile(file, artifact.body);
      await writeFile(`${file}.minisig`, signatureText);
      const check = run('minisign', ['-V', '-p', publicKey, '-m', file, '-x', `${file}.minisig`]);
      if (verifies) {
        await check;
      } else {
        await assert.rejects(check, undefined, signature);
      }
    }
    await control(controlUrl, 'POST', '/update', { version: '2.0.0', form: 'flat' });
    const flat = (await request(feedUrl, { ca })).json();
    assert.deepEqual(Object.keys(flat), ['version', 'notes', 'pub_date', 'url', 'signature']);
    await control(controlUrl, 'DELETE', '/update');
    assert.equal((await request(feedUrl, { ca })).status, 204);
    assert.equal((await control(controlUrl, 'POST', '/update', { version: '1.0.0; rm -rf /' })).status, 400);
  } finally {
    await rm(work, { recursive: true, force: true });
  }
});

test('update scenarios: a signature bound to its version, a replayed old one, a drip, an oversized length', async () => {
  const feedUrl = `${urls.launcherApi}${API}/get-launcher-versions`;
  const publicKey = service.info().updaterPublicKeyFile;
  const work = await temporaryDir('update-scenarios');
  // The offered file and the trusted comment that minisign verified on it.
  const fetchVerified = async () => {
    const entry = (await request(feedUrl, { ca })).json().platforms['linux-x86_64'];
    const artifact = await request(entry.url, { ca });
    const file = path.join(work, 'artifact');
    await writeFile(file, artifact.body);
    await writeFile(`${file}.minisig`, Buffer.from(entry.signature, 'base64'));
    const { stdout } = await run('minisign', ['-V', '-p', publicKey, '-m', file, '-x', `${file}.minisig`]);
    return { url: entry.url, body: artifact.body, comment: /Trusted comment: (.*)/.exec(stdout)[1] };
  };
  try {
    const cases = [
      // offer, version in the feed, signed version (genuine signature over that build)
      [{ version: '0.1.13' }, '0.1.13', '0.1.13'],
      [{ version: '0.1.13', signature: 'replayed' }, '0.1.13', '0.1.11'],
      [{ version: '0.2.0', signature: 'replayed', signedVersion: '0.1.12' }, '0.2.0', '0.1.12'],
    ];
    for (const [offer, feedVersion, signedVersion] of cases) {
      assert.equal((await control(controlUrl, 'POST', '/update', offer)).status, 200, JSON.stringify(offer));
      assert.equal((await request(feedUrl, { ca })).json().version, feedVersion);
      const verified = await fetchVerified();
      assert.equal(verified.comment, `corvane-launcher ${signedVersion}`);
      assert.match(verified.body.toString('utf8'), new RegExp(`launcher ${signedVersion.replaceAll('.', '\\.')}:`));
    }
    assert.equal((await control(controlUrl, 'POST', '/update', { signedVersion: '0.1.11' })).status, 400);

    await control(controlUrl, 'POST', '/update', { version: '0.1.13' });
    const { url, body } = await fetchVerified();
    await control(controlUrl, 'POST', '/scenarios', { route: 'files', mode: 'drip-update', intervalMs: 20 });
    const dripped = await request(url, { ca, timeoutMs: 60_000 });
    assert.deepEqual(dripped.body, body);
    assert.ok(dripped.arrivals.length >= 2, 'the file arrives in pieces');
    await control(controlUrl, 'POST', '/scenarios', { route: 'files', mode: 'oversized-update' });
    const oversized = await request(url, { ca });
    assert.equal(oversized.headers['content-length'], '10000000000');
    assert.equal(oversized.aborted, true);
    assert.deepEqual(oversized.body, body);
    // The feed itself is not touched by either.
    assert.equal((await request(feedUrl, { ca })).json().version, '0.1.13');
  } finally {
    await rm(work, { recursive: true, force: true });
  }
});
