// The local community service that run.sh started for this run: its
// addresses and files, and its control port.
import { readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';

export function serviceInfo() {
  const file = process.env.CORVANE_E2E_SERVICE_FILE;
  if (!file) {
    throw new Error('CORVANE_E2E_SERVICE_FILE is not set: run the end-to-end tests through e2e/run.sh');
  }
  return JSON.parse(readFileSync(file, 'utf8'));
}

// A game's files at one version, the tree the service built its packages from.
export function fixtureTree(game, version) {
  return path.join(path.dirname(serviceInfo().fixtures), 'trees', 'games', game, version);
}

// One connection per call: a kept-alive connection that the service closes
// while idle (between two tests) would fail the next call.
function control(method, path, body) {
  const { controlUrl } = serviceInfo();
  const payload = body === undefined ? undefined : JSON.stringify(body);
  const what = `control ${method} ${path}`;
  return new Promise((resolve, reject) => {
    const request = http.request(
      `${controlUrl}${path}`,
      {
        method,
        agent: false,
        timeout: 10_000,
        headers: payload === undefined ? {} : { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(payload) },
      },
      (response) => {
        let text = '';
        response.setEncoding('utf8');
        response.on('data', (chunk) => {
          text += chunk;
        });
        response.on('error', (error) => reject(new Error(`${what}: ${error.message}`)));
        response.on('end', () => {
          let value;
          try {
            value = JSON.parse(text);
          } catch {
            reject(new Error(`${what}: not JSON (HTTP ${response.statusCode}): ${text.slice(0, 200)}`));
            return;
          }
          if (response.statusCode < 200 || response.statusCode > 299) {
            reject(new Error(`${what}: ${value.error ?? response.statusCode}`));
            return;
          }
          resolve(value);
        });
      },
    );
    request.on('timeout', () => request.destroy(new Error('no answer within 10 s')));
    request.on('error', (error) => reject(new Error(`${what}: ${error.message}`)));
    request.end(payload);
  });
}

export const service = {
  info: serviceInfo,
  reset: () => control('POST', '/reset'),
  scenario: (spec) => control('POST', '/scenarios', spec),
  requests: (filter = {}) => control('GET', `/requests?${new URLSearchParams(filter)}`).then((v) => v.requests),
  setCurrentVersions: (currentVersions) => control('POST', '/catalogue', { currentVersions }),
  offerUpdate: (offer = {}) => control('POST', '/update', offer),
  // Lets every request held by a "hold" scenario go on to its answer.
  release: () => control('POST', '/release').then((v) => v.released),
};
