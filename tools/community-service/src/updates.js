// The launcher's update offer: a minisign key pair made for this service (kept
// in the state folder, so a launcher built to trust its public key keeps
// trusting it), a stand-in launcher build, and its signature.
import { existsSync } from 'node:fs';
import { chmod, copyFile, mkdir, readFile, writeFile, rm } from 'node:fs/promises';
import path from 'node:path';
import { runTool } from './run-tool.js';

export const DEFAULT_UPDATE_VERSION = '0.1.13';
// The build whose file and signature a 'replayed' offer serves again.
export const DEFAULT_REPLAYED_VERSION = '0.1.11';
const VERSION_TEXT = /^[0-9A-Za-z.+-]+$/;

// The trusted comment of a release's signature: the launcher installs a file
// only when this names the version the feed offers.
export function releaseComment(version) {
  return `corvane-launcher ${version}`;
}
export const UPDATE_TARGETS = ['linux-x86_64', 'windows-x86_64'];

async function ensureKeyPair(dir, name) {
  const secretKeyFile = path.join(dir, `${name}.key`);
  const publicKeyFile = path.join(dir, `${name}.pub`);
  if (!existsSync(secretKeyFile) || !existsSync(publicKeyFile)) {
    await rm(secretKeyFile, { force: true });
    await rm(publicKeyFile, { force: true });
    await runTool('minisign', ['-G', '-W', '-p', publicKeyFile, '-s', secretKeyFile]);
    await chmod(secretKeyFile, 0o600);
  }
  return { secretKeyFile, publicKeyFile };
}

function standInLauncher(version) {
  return [
    '#!/bin/sh',
    `# Stand-in for launcher ${version}: records that the update started it.`,
    'if [ -n "$CORVANE_UPDATE_MARKER" ]; then',
    `  echo "corvane-launcher ${version} $*" >> "$CORVANE_UPDATE_MARKER"`,
    'fi',
    'exit 0',
    '',
  ].join('\n');
}

export class UpdateSigner {
  constructor(stateDir) {
    this.dir = path.join(stateDir, 'updater');
    this.artifactsDir = path.join(this.dir, 'artifacts');
  }

  async prepare() {
    await mkdir(this.artifactsDir, { recursive: true });
    this.key = await ensureKeyPair(this.dir, 'minisign');
    return this.key;
  }

  async otherKey() {
    this.foreignKey ??= await ensureKeyPair(this.dir, 'foreign');
    return this.foreignKey;
  }

  // Builds the artifact for an offer. options: { version, artifact (a file to
  // offer instead of the stand-in), signature: 'prehashed' | 'legacy' |
  // 'corrupt' | 'other-key' | 'replayed', signedVersion (for 'replayed': the
  // old build whose file and genuine signature are served under `version`) }.
  // Returns { fileName, bytes, signature } with the signature file's text
  // base64-encoded, as the feed carries it.
  async makeOffer({ version = DEFAULT_UPDATE_VERSION, artifact, signature = 'prehashed', signedVersion } = {}) {
    if (!VERSION_TEXT.test(version)) {
      throw new Error(`version must be a semantic version: ${version}`);
    }
    if (
      signedVersion !== undefined &&
      (signature !== 'replayed' || typeof signedVersion !== 'string' || !VERSION_TEXT.test(signedVersion))
    ) {
      throw new Error('signedVersion is a semantic version, and only for the signature "replayed"');
    }
    const signedFor = signature === 'replayed' ? (signedVersion ?? DEFAULT_REPLAYED_VERSION) : version;
    const modes = ['prehashed', 'legacy', 'corrupt', 'other-key', 'replayed'];
    if (!modes.includes(signature)) {
      throw new Error(`signature must be one of ${modes.join(', ')}`);
    }
    const fileName = `corvane-launcher-${version}`;
    const file = path.join(this.artifactsDir, fileName);
    if (artifact) {
      await copyFile(artifact, file);
    } else {
      await writeFile(file, standInLauncher(signedFor));
    }
    await chmod(file, 0o755);
    const key = signature === 'other-key' ? await this.otherKey() : this.key;
    const sigFile = `${file}.minisig`;
    await rm(sigFile, { force: true });
    await runTool('minisign', [
      '-S',
      ...(signature === 'legacy' ? ['-l'] : []),
      '-s',
      key.secretKeyFile,
      '-m',
      file,
      '-x',
      sigFile,
      '-t',
      releaseComment(signedFor),
    ]);
    let bytes = await readFile(file);
    if (signature === 'corrupt') {
      bytes = Buffer.from(bytes);
      bytes[bytes.length - 1] ^= 0x01; // the served file no longer matches its signature
    }
    const signatureText = await readFile(sigFile);
    return { version, fileName, bytes, signature: signatureText.toString('base64'), signatureMode: signature };
  }
}
