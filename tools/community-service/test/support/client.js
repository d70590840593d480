// A small HTTPS client that trusts exactly the service's CA, as the launcher's
// local build does, and reports what arrived (including short bodies).
import https from 'node:https';
import http from 'node:http';

// The time limit only catches a hang: on a busy machine an answer can be slow.
export function request(url, { method = 'GET', headers = {}, body, ca, timeoutMs = 120_000 } = {}) {
  return new Promise((resolve, reject) => {
    const target = new URL(url);
    const transport = target.protocol === 'https:' ? https : http;
    const req = transport.request(
      target,
      {
        method,
        headers: body === undefined ? headers : { 'Content-Length': Buffer.byteLength(body), ...headers },
        ca,
        agent: false,
      },
      (res) => {
        const chunks = [];
        const arrivals = [];
        res.on('data', (chunk) => {
          chunks.push(chunk);
          arrivals.push({ at: Date.now(), bytes: chunk.length });
        });
        const finish = (aborted) => {
          const data = Buffer.concat(chunks);
          resolve({
            status: res.statusCode,
            headers: res.headers,
            body: data,
            text: data.toString('utf8'),
            json: () => JSON.parse(data.toString('utf8')),
            aborted,
            arrivals,
          });
        };
        res.on('end', () => finish(!res.complete));
        res.on('aborted', () => finish(true));
        res.on('error', () => finish(true));
      },
    );
    req.setTimeout(timeoutMs, () => req.destroy(new Error(`no answer within ${timeoutMs} ms`)));
    req.on('error', reject);
    if (body !== undefined) {
      req.write(body);
    }
    req.end();
  });
}

// The launcher's call form: POST, "data=" and the raw JSON text.
export function post(baseUrl, route, value, { ca, token, contentType = 'application/x-www-form-urlencoded;', raw } = {}) {
  const headers = { 'Content-Type': contentType };
  if (token !== undefined) {
    headers.Authorization = token;
  }
  const body = raw ?? (value === undefined ? '' : `data=${JSON.stringify(value)}`);
  return request(`${baseUrl}${route}`, { method: 'POST', headers, body, ca });
}

export async function control(controlUrl, method, pathname, value) {
  const response = await request(`${controlUrl}${pathname}`, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: value === undefined ? undefined : JSON.stringify(value),
  });
  return { status: response.status, body: response.json() };
}
