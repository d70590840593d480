// Per-route behaviour that tests and the demo switch at run time through the
// control port: answer normally, fail, stall, or answer wrong.
export const SERVICES = ['launcherApi', 'launcherApiMirror', 'serverHub', 'serverHubMirror', 'publicServerList'];

export const ROUTES = {
  launcherApi: [
    'get-applications',
    'get-package',
    'get-package-details',
    'user-login',
    'get-news',
    'get-launcher-versions',
    'files',
    'img',
    'news-page',
    'forum',
  ],
  serverHub: ['listings'],
  publicServerList: ['outrider'],
};
ROUTES.launcherApiMirror = ROUTES.launcherApi;
ROUTES.serverHubMirror = ROUTES.serverHub;

const ALL_ROUTES = new Set(Object.values(ROUTES).flat());

export const MODES = {
  ok: 'answer normally',
  status: 'answer with the HTTP status in "status" and a short JSON error body',
  delay: 'wait "ms" milliseconds, then answer normally',
  hang: 'accept the request and never answer; the connection is closed after "ms" (default 60000)',
  hold: 'accept the request and answer it normally once the control port releases held requests (POST /release); closed after "ms" (default 120000) when never released',
  drop: 'close the connection without any answer',
  truncated: 'announce the full length but send only "bytes" bytes of the body (default: half), then close',
  throttle: 'send the body in pieces of "chunkBytes" bytes every "intervalMs" milliseconds',
  'drip-update': 'files: send the offered update one byte every "intervalMs" milliseconds (default 600)',
  'oversized-update': 'files: announce "announcedBytes" (default 10000000000) as the update\'s length, send the file, then close',
  oversized:
    'send the body followed by "extraBytes" more bytes (default 1 MiB): more than the package details announce; with "announce" false, chunked with no length',
  redirect: 'answer "status" (default 302) with the Location "location" (default a plain-HTTP address on loopback)',
  badjson: 'answer 200 with a body that is not JSON',
  wrongsize: 'package details report each size one byte too large; a package arrives one byte short',
  refuse: 'sign-in is refused ({"error": ...}); other routes answer 401',
  incomplete: 'sign-in answers a reply with userid 0',
  body: 'answer "body" (text, or JSON when not a string) with "status" (default 200) and "contentType"',
  'needs-account': "get-package: the account game's packages (not its icon) answer 401 without a valid bearer token",
  'dependency-checksum': 'get-package: manifests carry a "checksum" attribute (SHA-256 of the package) on each Dependency',
  'many-servers': 'listings: the hub answers "count" servers (default 5000) of the catalogue\'s games, each on its own loopback address',
  'world-case':
    'get-package and get-package-details: the world-case game\'s packages in other forms (folders in other letter case, a zip with "\\" in its names)',
  win32:
    "get-package and get-package-details: the win32 game's packages with its program built for 32-bit Windows (i686), and the dependency package with a 32-bit installer",
};

export const MAX_HOLD_MS = 120_000;
const DEFAULT_HANG_MS = 60_000;

function fail(message) {
  const error = new Error(message);
  error.status = 400;
  throw error;
}

function integerIn(value, name, min, max, fallback) {
  if (value === undefined) {
    return fallback;
  }
  if (!Number.isInteger(value) || value < min || value > max) {
    fail(`"${name}" must be an integer from ${min} to ${max}`);
  }
  return value;
}

export function validateScenario(spec) {
  if (typeof spec !== 'object' || spec === null || Array.isArray(spec)) {
    fail('a scenario is a JSON object');
  }
  const service = spec.service ?? '*';
  if (service !== '*' && !SERVICES.includes(service)) {
    fail(`"service" must be "*" or one of ${SERVICES.join(', ')}`);
  }
  const route = spec.route ?? '*';
  const known = service === '*' ? ALL_ROUTES : new Set(ROUTES[service]);
  if (route !== '*' && !known.has(route)) {
    fail(`"route" must be "*" or one of ${[...known].join(', ')}`);
  }
  if (!Object.hasOwn(MODES, spec.mode)) {
    fail(`"mode" must be one of ${Object.keys(MODES).join(', ')}`);
  }
  if (spec.match !== undefined && (typeof spec.match !== 'object' || spec.match === null || Array.isArray(spec.match))) {
    fail('"match" must be an object of request fields');
  }
  const scenario = {
    service,
    route,
    mode: spec.mode,
    match: spec.match ?? null,
    times: integerIn(spec.times, 'times', 1, 1_000_000, null),
    delayMs: integerIn(spec.delayMs, 'delayMs', 0, MAX_HOLD_MS, 0),
  };
  switch (spec.mode) {
    case 'status':
      scenario.status = integerIn(spec.status, 'status', 100, 599, undefined);
      if (scenario.status === undefined) {
        fail('"status" is required for mode "status"');
      }
      break;
    case 'delay':
      scenario.ms = integerIn(spec.ms, 'ms', 0, MAX_HOLD_MS, 1000);
      break;
    case 'hang':
      scenario.ms = integerIn(spec.ms, 'ms', 0, MAX_HOLD_MS, DEFAULT_HANG_MS);
      break;
    case 'hold':
      scenario.ms = integerIn(spec.ms, 'ms', 0, MAX_HOLD_MS, MAX_HOLD_MS);
      break;
    case 'truncated':
      scenario.bytes = integerIn(spec.bytes, 'bytes', 0, 2 ** 31, null);
      break;
    case 'drip-update':
      scenario.intervalMs = integerIn(spec.intervalMs, 'intervalMs', 1, 10_000, 600);
      break;
    case 'oversized-update':
      scenario.announcedBytes = integerIn(spec.announcedBytes, 'announcedBytes', 1, Number.MAX_SAFE_INTEGER, 10_000_000_000);
      break;
    case 'throttle':
      scenario.chunkBytes = integerIn(spec.chunkBytes, 'chunkBytes', 1, 16 * 1024 * 1024, 64 * 1024);
      scenario.intervalMs = integerIn(spec.intervalMs, 'intervalMs', 0, 10_000, 50);
      break;
    case 'oversized':
      scenario.extraBytes = integerIn(spec.extraBytes, 'extraBytes', 1, 2 ** 31, 1024 * 1024);
      if (spec.announce !== undefined && typeof spec.announce !== 'boolean') {
        fail('"announce" must be true or false');
      }
      scenario.announce = spec.announce ?? true;
      break;
    case 'redirect':
      scenario.status = integerIn(spec.status, 'status', 300, 399, 302);
      if (spec.location !== undefined && typeof spec.location !== 'string') {
        fail('"location" must be a text');
      }
      scenario.location = spec.location ?? 'http://127.0.0.1:9/plain-http-package';
      break;
    case 'many-servers':
      scenario.count = integerIn(spec.count, 'count', 0, 60_000, 5000);
      break;
    case 'body':
      if (!Object.hasOwn(spec, 'body')) {
        fail('"body" is required for mode "body"');
      }
      scenario.status = integerIn(spec.status, 'status', 100, 599, 200);
      scenario.body = spec.body;
      scenario.contentType =
        typeof spec.contentType === 'string'
          ? spec.contentType
          : typeof spec.body === 'string'
            ? 'text/plain; charset=utf-8'
            : 'application/json';
      break;
    default:
      break;
  }
  return scenario;
}

function matches(scenario, service, route, fields) {
  if (scenario.service !== '*' && scenario.service !== service) {
    return false;
  }
  if (scenario.route !== '*' && scenario.route !== route) {
    return false;
  }
  if (scenario.match) {
    return Object.entries(scenario.match).every(([key, value]) => fields?.[key] === value);
  }
  return true;
}

export class Scenarios {
  constructor() {
    this.list = [];
    this.nextId = 1;
    // Requests of the "hold" mode waiting for a release: { resolve, timer }.
    this.holds = new Set();
  }

  // Settles with true when the held requests are released, false after ms.
  hold(ms) {
    return new Promise((resolve) => {
      const held = { resolve, timer: null };
      held.timer = setTimeout(() => {
        this.holds.delete(held);
        resolve(false);
      }, ms);
      this.holds.add(held);
    });
  }

  // Lets every held request go on to its answer; answers how many there were.
  releaseHeld() {
    const count = this.holds.size;
    for (const held of this.holds) {
      clearTimeout(held.timer);
      held.resolve(true);
    }
    this.holds.clear();
    return count;
  }

  add(spec) {
    const scenario = { id: this.nextId, ...validateScenario(spec) };
    this.nextId += 1;
    this.list.push(scenario);
    return scenario;
  }

  remove(id) {
    const before = this.list.length;
    this.list = this.list.filter((s) => s.id !== id);
    return this.list.length !== before;
  }

  clear() {
    this.list = [];
    // Nothing stays held once no scenario is left.
    this.releaseHeld();
  }

  // The scenario for a request: the most recently added one that matches.
  // fields: the request's JSON body members, or its query parameters.
  take(service, route, fields) {
    for (let i = this.list.length - 1; i >= 0; i -= 1) {
      const scenario = this.list[i];
      if (matches(scenario, service, route, fields)) {
        if (scenario.times !== null) {
          scenario.times -= 1;
          if (scenario.times === 0) {
            this.list.splice(i, 1);
          }
        }
        return scenario;
      }
    }
    return null;
  }
}
