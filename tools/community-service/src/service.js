// The whole local community service: fixtures, TLS material, the update key,
// the five HTTPS listeners and the control port.
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { Accounts, DEMO_ACCOUNTS } from './accounts.js';
import { prepareCertificates } from './certificates.js';
import { generateFixtures } from './fixtures/generate.js';
import { createControlServer } from './http/control.js';
import { launcherApiRoutes } from './http/launcher-api.js';
import { RequestLog } from './http/request-log.js';
import { Scenarios, SERVICES } from './http/scenarios.js';
import { hubRoutes, publicListRoutes } from './http/server-lists.js';
import { ServiceServer } from './http/service-server.js';
import { resolvePorts } from './settings.js';
import { UpdateSigner, DEFAULT_UPDATE_VERSION, UPDATE_TARGETS } from './updates.js';

function listenHttp(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      server.off('error', reject);
      resolve(server.address().port);
    });
  });
}

// options: { stateDir, hostsFile, profile, portBase, controlPort, freshCa, warn }
export async function startService(options) {
  const stateDir = path.resolve(options.stateDir);
  const warn = options.warn ?? ((message) => process.stderr.write(`warning: ${message}\n`));
  const ports = resolvePorts(options);
  await mkdir(stateDir, { recursive: true });

  const fixtures = await generateFixtures(path.join(stateDir, 'fixtures'), { warn });
  const tls = await prepareCertificates(stateDir, { freshCa: options.freshCa });
  const signer = new UpdateSigner(stateDir);
  const updaterKey = await signer.prepare();
  const accounts = new Accounts(path.join(stateDir, 'refresh-tokens.json'));
  const scenarios = new Scenarios();
  const log = new RequestLog();
  const state = { currentVersions: new Map(), updateOffer: null };

  const routes = {
    launcherApi: launcherApiRoutes({ fixtures, accounts, state }),
    serverHub: hubRoutes(),
    publicServerList: publicListRoutes(),
  };
  routes.launcherApiMirror = routes.launcherApi;
  routes.serverHubMirror = routes.serverHub;

  const servers = {};
  const control = { server: null, port: null };
  const info = () => ({
    pid: process.pid,
    stateDir,
    caFile: tls.caFile,
    serverCertFile: tls.serverCertFile,
    // What a local launcher build reads to trust this service: libcurl takes
    // the CA, the web view pins the server certificate for 127.0.0.1.
    launcherEnvironment: {
      CORVANE_TEST_CA_FILE: tls.caFile,
      CORVANE_LOCAL_SERVICE_CERT: tls.serverCertFile,
    },
    updaterPublicKeyFile: updaterKey.publicKeyFile,
    fixtures: path.join(fixtures.root, 'fixtures.json'),
    fixtureWarnings: fixtures.warnings,
    controlUrl: `http://127.0.0.1:${control.port}`,
    ports: { control: control.port, ...Object.fromEntries(SERVICES.map((s) => [s, servers[s]?.port])) },
    hosts: Object.fromEntries(SERVICES.map((s) => [s, `127.0.0.1:${servers[s]?.port}`])),
    urls: Object.fromEntries(SERVICES.map((s) => [s, servers[s]?.baseUrl])),
    accounts: DEMO_ACCOUNTS.map(({ username, password }) => ({ username, password })),
    updateOffered: state.updateOffer ? state.updateOffer.version : null,
  });

  const service = {
    scenarios,
    log,
    accounts,
    info,
    setCurrentVersions(versions) {
      for (const [key, version] of Object.entries(versions)) {
        state.currentVersions.set(key, version);
      }
    },
    resetCatalogue() {
      state.currentVersions.clear();
    },
    async offerUpdate(body = {}) {
      const form = body.form ?? 'platforms';
      if (!['platforms', 'flat'].includes(form)) {
        throw new Error('"form" must be "platforms" or "flat"');
      }
      const targets = body.targets ?? UPDATE_TARGETS;
      if (!Array.isArray(targets) || !targets.every((t) => typeof t === 'string' && t !== '')) {
        throw new Error('"targets" must be a list of target names');
      }
      const offer = await signer.makeOffer({
        version: body.version ?? DEFAULT_UPDATE_VERSION,
        artifact: body.artifact,
        signature: body.signature,
        signedVersion: body.signedVersion,
      });
      state.updateOffer = {
        ...offer,
        form,
        targets,
        notes: typeof body.notes === 'string' ? body.notes : `Corvane Launcher ${offer.version}`,
        pubDate: '2026-01-15T12:00:00Z',
      };
      return { version: offer.version, fileName: offer.fileName, size: offer.bytes.length, signature: offer.signatureMode };
    },
    withdrawUpdate() {
      state.updateOffer = null;
    },
    async reset() {
      scenarios.clear();
      log.clear();
      state.currentVersions.clear();
      state.updateOffer = null;
    },
  };

  try {
    for (const name of SERVICES) {
      servers[name] = new ServiceServer({ name, routes: routes[name], tls, scenarios, log, accounts });
      await servers[name].listen(ports[name]);
    }
    control.server = createControlServer(service);
    control.port = await listenHttp(control.server, ports.control);
  } catch (error) {
    await Promise.all(Object.values(servers).map((s) => s.close().catch(() => {})));
    control.server?.close();
    throw new Error(`cannot listen: ${error.message}`);
  }

  const stateFile = path.join(stateDir, 'service.json');
  await writeFile(stateFile, `${JSON.stringify(info(), null, 2)}\n`);

  let closed = false;
  return {
    ...service,
    stateFile,
    fixtures,
    async close() {
      if (closed) {
        return;
      }
      closed = true;
      control.server.closeAllConnections();
      await Promise.all([...Object.values(servers).map((s) => s.close()), new Promise((resolve) => control.server.close(() => resolve()))]);
    },
  };
}
