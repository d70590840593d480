// The local community service that run.sh started for this run: its
// addresses and files, and its control port.
import { readFileSync } from 'node:fs';

export function serviceInfo() {
  const file = process.env.CORVANE_E2E_SERVICE_FILE;
  if (!file) {
    throw new Error('CORVANE_E2E_SERVICE_FILE is not set: run the end-to-end tests through e2e/run.sh');
  }
  return JSON.parse(readFileSync(file, 'utf8'));
}

async function control(method, path, body) {
  const { controlUrl } = serviceInfo();
  const response = await fetch(`${controlUrl}${path}`, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(10_000),
  });
  const value = await response.json();
  if (!response.ok) {
    throw new Error(`control ${method} ${path}: ${value.error ?? response.status}`);
  }
  return value;
}

export const service = {
  info: serviceInfo,
  reset: () => control('POST', '/reset'),
  scenario: (spec) => control('POST', '/scenarios', spec),
  requests: (filter = {}) => control('GET', `/requests?${new URLSearchParams(filter)}`).then((v) => v.requests),
  setCurrentVersions: (currentVersions) => control('POST', '/catalogue', { currentVersions }),
  offerUpdate: (offer = {}) => control('POST', '/update', offer),
};
