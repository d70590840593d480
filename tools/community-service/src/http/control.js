// The control port: plain HTTP on loopback, JSON in and out. Tests and the
// demo use it to switch scenarios, read the request log, change the catalogue's
// offered versions and offer a launcher update.
import http from 'node:http';
import { MODES, SERVICES, ROUTES } from './scenarios.js';
import { readBody } from './read-body.js';

const BODY_LIMIT = 64 * 1024;

class ControlError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

async function readJson(req) {
  const raw = await readBody(req, BODY_LIMIT, () => new ControlError(413, 'request body too large'));
  const text = raw.toString('utf8').trim();
  if (text === '') return {};
  try {
    return JSON.parse(text);
  } catch (error) {
    throw new ControlError(400, `body is not JSON: ${error.message}`);
  }
}

// service: { info(), scenarios, log, accounts, setCurrentVersions(map), resetCatalogue(),
//            offerUpdate(options), withdrawUpdate(), reset() }
export function createControlServer(service) {
  const handlers = {
    'GET /health': async () => ({ ok: true }),
    'GET /state': async () => service.info(),
    'GET /modes': async () => ({ modes: MODES, services: SERVICES, routes: ROUTES }),
    'GET /scenarios': async () => ({ scenarios: service.scenarios.list }),
    'POST /scenarios': async (body) => {
      const specs = Array.isArray(body) ? body : [body];
      try {
        return { scenarios: specs.map((spec) => service.scenarios.add(spec)) };
      } catch (error) {
        throw new ControlError(error.status ?? 400, error.message);
      }
    },
    'DELETE /scenarios': async () => {
      service.scenarios.clear();
      return { ok: true };
    },
    'POST /release': async () => ({ released: service.scenarios.releaseHeld() }),
    'GET /requests': async (_body, url) => ({
      requests: service.log.query({
        since: Number(url.searchParams.get('since') ?? 0),
        service: url.searchParams.get('service') ?? undefined,
        route: url.searchParams.get('route') ?? undefined,
      }),
    }),
    'DELETE /requests': async () => {
      service.log.clear();
      return { ok: true };
    },
    'POST /catalogue': async (body) => {
      const versions = body.currentVersions;
      if (
        typeof versions !== 'object' ||
        versions === null ||
        !Object.entries(versions).every(([k, v]) => /^[^/]+\/[^/]+$/.test(k) && /^\d+(\.\d+){3}$/.test(v))
      ) {
        throw new ControlError(400, '"currentVersions" must map "<game>/<channel>" to a version of four numbers');
      }
      service.setCurrentVersions(versions);
      return { ok: true };
    },
    'DELETE /catalogue': async () => {
      service.resetCatalogue();
      return { ok: true };
    },
    'POST /update': async (body) => {
      try {
        return await service.offerUpdate(body);
      } catch (error) {
        throw new ControlError(400, error.message);
      }
    },
    'DELETE /update': async () => {
      service.withdrawUpdate();
      return { ok: true };
    },
    'POST /accounts/revoke': async () => {
      await service.accounts.revokeRefreshTokens();
      return { ok: true };
    },
    'POST /reset': async () => {
      await service.reset();
      return { ok: true };
    },
  };

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let status = 200;
    let answer;
    try {
      const body = await readJson(req);
      const key = `${req.method} ${url.pathname}`;
      const scenarioId = /^\/scenarios\/(\d+)$/.exec(url.pathname);
      if (req.method === 'DELETE' && scenarioId) {
        if (!service.scenarios.remove(Number(scenarioId[1]))) {
          throw new ControlError(404, `no scenario ${scenarioId[1]}`);
        }
        answer = { ok: true };
      } else if (handlers[key]) {
        answer = await handlers[key](body, url);
      } else {
        throw new ControlError(404, `no control operation ${key}; see GET /modes and the README`);
      }
    } catch (error) {
      status = error.status ?? 500;
      answer = { error: error.message };
    }
    const text = JSON.stringify(answer);
    res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
    res.end(text);
  });
  return server;
}
