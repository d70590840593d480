import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { X509Certificate } from 'node:crypto';
import { readFile, rm } from 'node:fs/promises';
import { prepareCertificates } from '../src/certificates.js';
import { temporaryDir } from './support/helpers.js';

const dirs = [];
after(async () => {
  for (const dir of dirs) {
    await rm(dir, { recursive: true, force: true });
  }
});

test('the CA and server certificate are kept across starts unless a fresh CA is asked for', async () => {
  const dir = await temporaryDir('certificates');
  dirs.push(dir);
  const first = await prepareCertificates(dir);
  assert.equal(first.reusedCa, false);
  const ca = new X509Certificate(await readFile(first.caFile));
  const server = new X509Certificate(await readFile(first.serverCertFile));
  assert.equal(ca.ca, true);
  assert.equal(server.ca, false);
  assert.ok(server.verify(ca.publicKey), 'the server certificate is signed by the CA');
  assert.ok(server.checkIP('127.0.0.1'));
  assert.equal(server.checkIP('10.0.0.1'), undefined);
  assert.equal(server.checkHost('localhost'), 'localhost');

  const second = await prepareCertificates(dir);
  assert.equal(second.reusedCa, true);
  assert.equal(second.reusedServerCertificate, true);
  assert.equal(second.ca, first.ca);
  assert.equal(second.cert, first.cert);

  const fresh = await prepareCertificates(dir, { freshCa: true });
  assert.notEqual(fresh.ca, first.ca);
  assert.notEqual(fresh.cert, first.cert, 'a new CA brings a new server certificate');
  assert.ok(new X509Certificate(fresh.cert).verify(new X509Certificate(fresh.ca).publicKey));
});
