import { execFile } from 'node:child_process';
import { mkdtemp, readdir } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

export function run(program, args, options = {}) {
  return new Promise((resolve, reject) => {
    execFile(program, args, { timeout: 60_000, maxBuffer: 64 * 1024 * 1024, ...options }, (error, stdout, stderr) => {
      if (error) {
        error.stdout = stdout;
        error.stderr = stderr;
        reject(error);
        return;
      }
      resolve({ stdout, stderr });
    });
  });
}

export function temporaryDir(prefix) {
  return mkdtemp(path.join(os.tmpdir(), `corvane-${prefix}-`));
}

export async function listFiles(dir, prefix = '') {
  const out = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const relative = prefix ? `${prefix}/${entry.name}` : entry.name;
    if (entry.isDirectory()) {
      out.push(...(await listFiles(path.join(dir, entry.name), relative)));
    } else {
      out.push(relative);
    }
  }
  return out.sort();
}

// { path: sha256 } of every file under dir, computed by the system's sha256sum.
export async function sha256sumTree(dir) {
  const files = await listFiles(dir);
  if (files.length === 0) {
    return {};
  }
  const { stdout } = await run('sha256sum', ['--', ...files], { cwd: dir });
  const sums = {};
  for (const line of stdout.trim().split('\n')) {
    const [, sum, name] = /^([0-9a-f]{64}) [ *](.+)$/.exec(line);
    sums[name] = sum;
  }
  return sums;
}

// The File and Dependency elements of a manifest written by the service.
export function parseManifest(xml) {
  const root = /<Manifest([^>]*)>/.exec(xml);
  const attributes = (text) => Object.fromEntries([...text.matchAll(/(\w+)="([^"]*)"/g)].map((m) => [m[1], m[2]]));
  const files = [...xml.matchAll(/<File([^>]*?)(\/>|>([\s\S]*?)<\/File>)/g)].map((m) => {
    const file = attributes(m[1]);
    const patch = m[3] ? /<Patch([^>]*)\/>/.exec(m[3]) : null;
    if (patch) {
      file.patchPackage = attributes(patch[1]).package;
    }
    return file;
  });
  const dependencies = [...xml.matchAll(/<Dependency([^>]*)\/>/g)].map((m) => attributes(m[1]));
  return { root: attributes(root[1]), files, dependencies };
}
