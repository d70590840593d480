// One HTTPS listener of the service: CORS for the launcher's page, the
// request body read as the launcher sends it ("data=" followed by raw JSON,
// never form-decoded), the request log, and the scenarios of the control port.
import https from 'node:https';
import { setTimeout as sleep } from 'node:timers/promises';
import { redactBody } from './request-log.js';
import { readBody } from './read-body.js';

const BODY_LIMIT = 1024 * 1024;
const FORM_TYPE = 'application/x-www-form-urlencoded';

export class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

export function jsonReply(value, status = 200) {
  return { status, contentType: 'application/json', body: Buffer.from(JSON.stringify(value)) };
}

function corsHeaders(req) {
  // The page's origin is the launcher's own scheme; answer whichever origin asks.
  return {
    'Access-Control-Allow-Origin': req.headers.origin ?? '*',
    'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
    'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] ?? 'authorization, content-type, accept',
    'Access-Control-Max-Age': '600',
    Vary: 'Origin',
  };
}

// The launcher's form: "data=" and the compact JSON text, not percent-encoded.
function parseDataBody(req, raw) {
  const type = req.headers['content-type'] ?? '';
  if (!type.toLowerCase().startsWith(FORM_TYPE)) {
    throw new HttpError(415, `Content-Type must be ${FORM_TYPE}, got "${type}"`);
  }
  const text = raw.toString('utf8');
  if (!text.startsWith('data=')) {
    throw new HttpError(400, 'the body must be "data=" followed by a JSON text');
  }
  try {
    return JSON.parse(text.slice('data='.length));
  } catch (error) {
    throw new HttpError(400, `the JSON after "data=" does not parse: ${error.message}`);
  }
}

function bodyBuffer(body) {
  if (Buffer.isBuffer(body)) {
    return body;
  }
  return Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
}

export class ServiceServer {
  // routes: [{ id, method, path (exact) or prefix, body: 'data' | 'optional-data' | 'none', handler }]
  constructor({ name, routes, tls, scenarios, log, accounts }) {
    this.name = name;
    this.routes = routes;
    this.scenarios = scenarios;
    this.log = log;
    this.accounts = accounts;
    this.held = new Set();
    this.server = https.createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
      this.handle(req, res).catch((error) => {
        if (!res.headersSent && !res.destroyed) {
          res.writeHead(500, { 'Content-Type': 'application/json', ...corsHeaders(req) });
          res.end(JSON.stringify({ error: error.message }));
        }
      });
    });
  }

  listen(port) {
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(port, '127.0.0.1', () => {
        this.server.off('error', reject);
        this.port = this.server.address().port;
        this.baseUrl = `https://127.0.0.1:${this.port}`;
        resolve(this.port);
      });
    });
  }

  async close() {
    for (const timer of this.held) {
      clearTimeout(timer);
    }
    this.held.clear();
    this.server.closeAllConnections();
    await new Promise((resolve) => this.server.close(() => resolve()));
  }

  findRoute(method, pathname) {
    const candidates = this.routes.filter((r) => (r.path ? r.path === pathname : pathname.startsWith(r.prefix)));
    if (candidates.length === 0) {
      return { error: new HttpError(404, `no such address: ${pathname}`) };
    }
    const route = candidates.find((r) => r.method === method);
    if (!route) {
      return { error: new HttpError(405, `${method} is not answered here; use ${candidates[0].method}`) };
    }
    return { route };
  }

  async handle(req, res) {
    const cors = corsHeaders(req);
    const url = new URL(req.url, 'https://127.0.0.1');
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors);
      res.end();
      return;
    }
    const { route, error: routeError } = this.findRoute(req.method, url.pathname);
    let raw = Buffer.alloc(0);
    let failure = routeError;
    if (!failure) {
      try {
        raw = await readBody(req, BODY_LIMIT, () => new HttpError(413, `request body larger than ${BODY_LIMIT} bytes`));
      } catch (error) {
        failure = error;
      }
    }
    const query = Object.fromEntries(url.searchParams);
    const auth = this.accounts.classify(req.headers.authorization);
    let json = null;
    if (!failure && route.body !== 'none' && !(route.body === 'optional-data' && raw.length === 0)) {
      try {
        json = parseDataBody(req, raw);
      } catch (error) {
        failure = error;
      }
    }
    const entry = this.log.add({
      service: this.name,
      method: req.method,
      path: url.pathname,
      query: url.search,
      route: route?.id ?? null,
      contentType: req.headers['content-type'] ?? null,
      authorization: auth.state,
      body: redactBody(raw.toString('utf8')),
      status: null,
      scenario: null,
    });
    if (failure) {
      entry.status = failure.status ?? 500;
      this.send(res, cors, jsonReply({ error: failure.message }, entry.status), null);
      return;
    }

    const fields = json && typeof json === 'object' && !Array.isArray(json) ? json : query;
    const scenario = this.scenarios.take(this.name, route.id, fields);
    entry.scenario = scenario ? scenario.mode : null;
    if (scenario?.delayMs) {
      await sleep(scenario.delayMs);
    }
    switch (scenario?.mode) {
      case 'drop':
        entry.status = 'dropped';
        req.socket.destroy();
        return;
      case 'hang': {
        entry.status = 'held';
        const timer = setTimeout(() => {
          this.held.delete(timer);
          req.socket.destroy();
        }, scenario.ms);
        this.held.add(timer);
        req.socket.once('close', () => {
          clearTimeout(timer);
          this.held.delete(timer);
        });
        return;
      }
      case 'hold':
        entry.status = 'held';
        if (!(await this.scenarios.hold(scenario.ms))) {
          req.socket.destroy();
          return;
        }
        entry.status = null;
        break;
      case 'delay':
        await sleep(scenario.ms);
        break;
      case 'status':
        entry.status = scenario.status;
        this.send(res, cors, jsonReply({ error: `scenario status ${scenario.status}` }, scenario.status), null);
        return;
      case 'badjson':
        entry.status = 200;
        this.send(
          res,
          cors,
          { status: 200, contentType: 'application/json', body: Buffer.from('<html><body>Bad Gateway</body></html>') },
          null,
        );
        return;
      case 'refuse':
        if (route.id !== 'user-login') {
          entry.status = 401;
          this.send(res, cors, jsonReply({ error: 'refused by scenario' }, 401), null);
          return;
        }
        break;
      case 'redirect':
        entry.status = scenario.status;
        this.send(res, cors, { status: scenario.status, headers: { Location: scenario.location }, body: Buffer.alloc(0) }, null);
        return;
      case 'body':
        entry.status = scenario.status;
        this.send(res, cors, { status: scenario.status, contentType: scenario.contentType, body: bodyBuffer(scenario.body) }, null);
        return;
      default:
        break;
    }

    let reply;
    try {
      reply = await route.handler({
        req,
        url,
        query,
        json,
        auth,
        scenario,
        baseUrl: this.baseUrl,
        service: this.name,
      });
    } catch (error) {
      reply = jsonReply({ error: error.message }, error.status ?? 500);
    }
    entry.status = reply.status;
    this.send(res, cors, reply, scenario);
  }

  send(res, cors, reply, scenario) {
    const body = bodyBuffer(reply.body ?? Buffer.alloc(0));
    const headers = { ...cors, ...(reply.headers ?? {}) };
    if (reply.status !== 204 && reply.status !== 304) {
      headers['Content-Type'] = reply.contentType ?? 'application/octet-stream';
      headers['Content-Length'] = String(body.length);
    }
    if (scenario?.mode === 'truncated') {
      const sent = Math.min(scenario.bytes ?? Math.floor(body.length / 2), Math.max(0, body.length - 1));
      res.writeHead(reply.status, headers);
      res.write(body.subarray(0, sent), () => res.destroy());
      return;
    }
    if (scenario?.mode === 'oversized') {
      const more = Buffer.concat([body, Buffer.alloc(scenario.extraBytes, 0x5a)]);
      if (scenario.announce) {
        headers['Content-Length'] = String(more.length);
      } else {
        delete headers['Content-Length'];
      }
      res.writeHead(reply.status, headers);
      res.end(more);
      return;
    }
    if (scenario?.mode === 'drip-update' && reply.status === 200) {
      res.writeHead(reply.status, headers);
      this.trickle(res, body, 1, scenario.intervalMs);
      return;
    }
    if (scenario?.mode === 'oversized-update' && reply.status === 200) {
      headers['Content-Length'] = String(scenario.announcedBytes);
      res.writeHead(reply.status, headers);
      res.write(body, () => res.destroy());
      return;
    }
    if (scenario?.mode === 'throttle') {
      res.writeHead(reply.status, headers);
      this.trickle(res, body, scenario.chunkBytes, scenario.intervalMs);
      return;
    }
    res.writeHead(reply.status, headers);
    res.end(body);
  }

  trickle(res, body, chunkBytes, intervalMs) {
    let offset = 0;
    const step = () => {
      if (res.destroyed) {
        return;
      }
      const next = body.subarray(offset, offset + chunkBytes);
      offset += next.length;
      if (offset >= body.length) {
        res.end(next);
        return;
      }
      res.write(next);
      const timer = setTimeout(() => {
        this.held.delete(timer);
        step();
      }, intervalMs);
      this.held.add(timer);
    };
    step();
  }
}
