// What the launcher's window benchmarks share: the local community service,
// the reference browser (WebKitGTK's MiniBrowser) showing the same built
// front-end, screen captures that never block the benchmark, and the memory
// (PSS) of a program's whole process tree and of a Wine prefix's processes.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { dumpScreen, readScreenDump } from '../../e2e/lib/screen.js';

const here = dirname(fileURLToPath(import.meta.url));
export const root = join(here, '..', '..');
export const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const toolbar = [0x21, 0x21, 0x21];

// The launcher of a build and its built front-end, which the reference
// browser shows; an error names the first of them, or the browser, missing.
export function launcherAndBrowser(build) {
  const launcher = join(build, 'corvane-launcher');
  const dist = join(build, 'front-end', 'dist', 'browser');
  for (const needed of [launcher, dist, miniBrowser]) {
    if (!existsSync(needed)) throw new Error(`missing ${needed}`);
  }
  return { launcher, dist };
}

// The throw-away folders a benchmark made go when it ends.
const madeFolders = [];
function throwAwayFolder(prefix) {
  const folder = mkdtempSync(join(tmpdir(), prefix));
  if (madeFolders.length === 0) {
    process.once('exit', () => {
      for (const made of madeFolders) rmSync(made, { recursive: true, force: true, maxRetries: 3 });
    });
  }
  madeFolders.push(folder);
  return folder;
}

// The first line a child prints, or an error when it ends first.
function firstLine(child, what) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (line) => resolve(line));
    child.once('exit', (code) => reject(new Error(`${what} ended (${code}) before it was ready`)));
  });
}

// The local community service on its fixed loopback ports (run the benchmark
// in its own network namespace). Answers { info, stop() }.
export async function startService() {
  const state = throwAwayFolder('corvane-bench-service-');
  const child = spawn('node', [join(root, 'tools/community-service/src/main.js'), '--state-dir', state, '--fresh-ca', '--watch-stdin'], {
    stdio: ['pipe', 'pipe', 'ignore'],
  });
  await firstLine(child, 'the local community service');
  const info = JSON.parse(readFileSync(join(state, 'service.json'), 'utf8'));
  return { info, stop: () => stopChild(child) };
}

// The built front-end over loopback HTTP, from a process of its own.
export async function serveDist(dist) {
  const child = spawn('node', [join(here, 'serve_dist.mjs'), dist], { stdio: ['pipe', 'pipe', 'inherit'] });
  const port = Number(await firstLine(child, 'the front-end server'));
  return { url: `http://127.0.0.1:${port}/`, stop: () => stopChild(child) };
}

export async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  const late = setTimeout(() => child.kill('SIGKILL'), 5000);
  await ended;
  clearTimeout(late);
}

// A fresh profile, so that no run sees another's caches.
export function profileEnvironment() {
  const profile = throwAwayFolder('corvane-bench-profile-');
  return {
    HOME: profile,
    XDG_DATA_HOME: join(profile, 'data'),
    XDG_CONFIG_HOME: join(profile, 'config'),
    XDG_CACHE_HOME: join(profile, 'cache'),
  };
}

// One capture of the screen: whether the page's toolbar colour shows (a run
// of 200 pixels), and a digest of all pixels. null when the capture failed;
// the caller just tries again.
export async function capture() {
  const screen = readScreenDump(await dumpScreen());
  return screen && pageOnScreen(screen);
}

function pageOnScreen({ width, height, bytesPerLine, step, red, green, blue, pixels }) {
  let top = -1;
  for (let y = 0; y < height && top < 0; y += 4) {
    let run = 0;
    for (let x = 0; x < width; x += 1) {
      const at = y * bytesPerLine + x * step;
      if (pixels[at + red] === toolbar[0] && pixels[at + green] === toolbar[1] && pixels[at + blue] === toolbar[2]) {
        run += 1;
        if (run >= 200) {
          top = y;
          break;
        }
      } else {
        run = 0;
      }
    }
  }
  // Only the page counts: from its toolbar down, so that a browser's own
  // bar (a blinking caret in its address field) does not.
  const page = top < 0 ? pixels : pixels.subarray(top * bytesPerLine);
  const digest = createHash('sha1').update(page).digest('hex');
  return { painted: top >= 0, digest };
}

// Polls the screen from `started` on. First paint: the first capture that
// shows the page's toolbar. Usable: the last change of the screen after the
// first paint, once it has stayed unchanged for `settleMs` (the page has
// loaded its data and laid it out). Times in ms from `started`.
export async function watchStart(started, { settleMs = 2000, timeoutMs = 60000 } = {}) {
  let firstPaint = null;
  let lastDigest = null;
  let lastChange = null;
  let failedCaptures = 0;
  while (performance.now() - started < timeoutMs) {
    const shot = await capture();
    const at = performance.now() - started;
    if (!shot) {
      failedCaptures += 1;
      await sleep(20);
      continue;
    }
    if (firstPaint === null && shot.painted) {
      firstPaint = at;
      lastChange = at;
    }
    if (firstPaint !== null) {
      if (shot.digest !== lastDigest) lastChange = at;
      else if (at - lastChange >= settleMs) return { firstPaint, usable: lastChange, failedCaptures };
    }
    lastDigest = shot.digest;
    await sleep(5);
  }
  throw new Error(firstPaint === null ? 'no page within the time allowed' : 'the page never settled');
}

// Waits until the page is on screen and has not changed for `stillMs`;
// false when that did not happen within `timeoutMs` (a page that keeps
// changing, such as a live list), which the caller may accept.
export async function screenSettled({ stillMs = 3000, timeoutMs = 120000 } = {}) {
  const started = performance.now();
  let last = null;
  let since = 0;
  while (performance.now() - started < timeoutMs) {
    const shot = await capture();
    const at = performance.now();
    if (shot && shot.painted) {
      if (shot.digest !== last) {
        last = shot.digest;
        since = at;
      } else if (at - since >= stillMs) {
        return true;
      }
    }
    await sleep(50);
  }
  return false;
}

function childrenOf() {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(name));
    } catch {
      // ended meanwhile
    }
  }
  return children;
}

// A process and all its descendants.
export function treeOf(pid) {
  const children = childrenOf();
  const tree = [];
  const queue = [pid];
  while (queue.length > 0) {
    const at = queue.pop();
    tree.push(at);
    queue.push(...(children.get(at) ?? []));
  }
  return tree;
}

// The processes of this user whose environment names the Wine prefix: every
// process that runs in it (the wineserver, and the programs Wine starts for
// itself: explorer, services, winedevice, ...), which leave the process tree
// of the program that set the prefix up.
export function wineProcessesOf(prefix) {
  const wanted = `WINEPREFIX=${prefix}`;
  const uid = process.getuid();
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (statSync(`/proc/${name}`).uid !== uid) continue;
      if (readFileSync(`/proc/${name}/environ`, 'latin1').split('\0').includes(wanted)) found.push(Number(name));
    } catch {
      // ended meanwhile
    }
  }
  return found;
}

// Total PSS of these processes, in MB (10^6 bytes), with the count of
// processes. PSS shares a library's pages among every process that maps it,
// so other WebKit programs running meanwhile lower it, and they turn the
// program's "private" library pages into shared ones too: on a machine
// running other WebKit programs both move by tens of MB from one moment to
// the next. The dirty part (Pss_Dirty: heaps, stacks, shared buffers and
// written library pages) does not depend on other programs.
export function pssOf(pids) {
  let kib = 0;
  let privateKib = 0;
  let dirtyKib = 0;
  let processes = 0;
  const field = (rollup, name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
  for (const pid of pids) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      if (/^Pss:/m.test(rollup)) {
        kib += field(rollup, 'Pss');
        privateKib += field(rollup, 'Private_Clean') + field(rollup, 'Private_Dirty');
        dirtyKib += field(rollup, 'Pss_Dirty');
        processes += 1;
      }
    } catch {
      // ended meanwhile, or a kernel thread
    }
  }
  return { mb: (kib * 1024) / 1e6, privateMb: (privateKib * 1024) / 1e6, dirtyMb: (dirtyKib * 1024) / 1e6, processes };
}

// Total PSS of a process and all its descendants (the web and network
// processes and their sandbox helpers), as pssOf answers it. With
// { alone: true }, the process itself only.
export function treePss(pid, { alone = false } = {}) {
  return pssOf(alone ? [pid] : treeOf(pid));
}

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
