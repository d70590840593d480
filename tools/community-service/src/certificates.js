// The service's TLS material: a certificate authority of its own and a server
// certificate for the loopback addresses signed by it. Both are kept in the
// state folder and reused while they stay valid, so a launcher set up to
// trust them keeps working across restarts. HTTP clients that take a CA file
// (libcurl) trust the CA; the web view, which pins one server certificate per
// host, is given the server certificate itself.
import { existsSync } from 'node:fs';
import { mkdir, readFile, writeFile, rm } from 'node:fs/promises';
import path from 'node:path';
import { runTool } from './run-tool.js';

const CA_DAYS = '365';
const SERVER_DAYS = '30';
const RENEW_BEFORE_SECONDS = String(7 * 24 * 3600);

async function stillValid(certFile) {
  try {
    await runTool('openssl', ['x509', '-in', certFile, '-noout', '-checkend', RENEW_BEFORE_SECONDS]);
    return true;
  } catch {
    return false;
  }
}

async function signedBy(certFile, caFile) {
  try {
    await runTool('openssl', ['verify', '-CAfile', caFile, certFile]);
    return true;
  } catch {
    return false;
  }
}

async function makeCa(caKey, caCert) {
  await runTool('openssl', [
    'req',
    '-x509',
    '-newkey',
    'ec',
    '-pkeyopt',
    'ec_paramgen_curve:prime256v1',
    '-nodes',
    '-keyout',
    caKey,
    '-out',
    caCert,
    '-days',
    CA_DAYS,
    '-subj',
    '/O=Corvane local community service/CN=Corvane local community service CA',
    '-addext',
    'basicConstraints=critical,CA:TRUE,pathlen:0',
    '-addext',
    'keyUsage=critical,keyCertSign,cRLSign',
  ]);
}

async function makeServerCertificate(dir, caKey, caCert, serverKey, serverCert) {
  const request = path.join(dir, 'server.csr');
  const extensions = path.join(dir, 'server.ext');
  await writeFile(
    extensions,
    [
      'basicConstraints=critical,CA:FALSE',
      'keyUsage=critical,digitalSignature,keyEncipherment',
      'extendedKeyUsage=serverAuth',
      'subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost',
      '',
    ].join('\n'),
  );
  await runTool('openssl', [
    'req',
    '-new',
    '-newkey',
    'ec',
    '-pkeyopt',
    'ec_paramgen_curve:prime256v1',
    '-nodes',
    '-keyout',
    serverKey,
    '-out',
    request,
    '-subj',
    '/CN=127.0.0.1',
  ]);
  await runTool('openssl', [
    'x509',
    '-req',
    '-in',
    request,
    '-CA',
    caCert,
    '-CAkey',
    caKey,
    '-set_serial',
    `0x${Date.now().toString(16)}${Math.floor(Math.random() * 0xffff).toString(16)}`,
    '-days',
    SERVER_DAYS,
    '-sha256',
    '-extfile',
    extensions,
    '-out',
    serverCert,
  ]);
  await rm(request, { force: true });
  await rm(extensions, { force: true });
}

// Returns { caFile, serverCertFile, ca, key, cert } with the PEM texts.
export async function prepareCertificates(stateDir, { freshCa = false } = {}) {
  const dir = path.join(stateDir, 'tls');
  await mkdir(dir, { recursive: true, mode: 0o700 });
  const caKey = path.join(dir, 'ca-key.pem');
  const caCert = path.join(dir, 'ca.pem');
  const serverKey = path.join(dir, 'server-key.pem');
  const serverCert = path.join(dir, 'server.pem');
  const reuse = !freshCa && existsSync(caKey) && existsSync(caCert) && (await stillValid(caCert));
  if (!reuse) {
    await makeCa(caKey, caCert);
  }
  const reuseServer =
    reuse && existsSync(serverKey) && existsSync(serverCert) && (await stillValid(serverCert)) && (await signedBy(serverCert, caCert));
  if (!reuseServer) {
    await makeServerCertificate(dir, caKey, caCert, serverKey, serverCert);
  }
  // The well-known copies that builds and tests point at.
  const caFile = path.join(stateDir, 'ca.pem');
  const serverCertFile = path.join(stateDir, 'server.pem');
  const ca = await readFile(caCert, 'utf8');
  const cert = await readFile(serverCert, 'utf8');
  await writeFile(caFile, ca);
  await writeFile(serverCertFile, cert);
  return {
    caFile,
    serverCertFile,
    ca,
    key: await readFile(serverKey, 'utf8'),
    cert,
    reusedCa: reuse,
    reusedServerCertificate: reuseServer,
  };
}
