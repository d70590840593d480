// Prints the memory of the launcher (total PSS of its process tree: the
// program, its web and network processes and their helpers, summed from
// /proc/<pid>/smaps_rollup) beside WebKitGTK's own MiniBrowser showing the
// same built front-end with the same service data: at start on the games
// page, after visiting every page, and after some idle minutes. Both are
// driven the same way, through WebKitWebDriver, and each figure is taken
// once the page has been painted and stayed still on screen. The local community service
// runs on its fixed loopback ports, so use a network namespace of its own:
//
//   unshare -n bash -c 'ip link set lo up && scripts/with-test-session.sh node tests/shell/memory_benchmark.mjs <build-dir>'
//
// CORVANE_BENCH_IDLE_MINUTES sets the idle time (default 10). The Wine
// processes of the launcher's prefix (its start sets a new prefix up in the
// background: the wineserver and the programs Wine starts for itself) leave
// its process tree; they are found by their WINEPREFIX and counted on a line
// of their own, beside the rest of the program, which is what MiniBrowser is
// compared with.
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver } from '../../e2e/lib/webdriver.js';
import { join } from 'node:path';
import {
  launcherAndBrowser,
  miniBrowser,
  profileEnvironment,
  pssOf,
  screenSettled,
  serveDist,
  startService,
  treeOf,
  wineProcessesOf,
} from './bench_support.mjs';

const build = process.argv[2] ?? 'build';
const idleMinutes = Number(process.env.CORVANE_BENCH_IDLE_MINUTES ?? 10);
const { launcher, dist } = launcherAndBrowser(build);
const settleMs = 5000;

// The program: everything the driver started, but the processes of the Wine
// prefix, which are counted apart with those outside the tree (wine: null
// where there is no prefix).
function programPss(driver, winePrefix) {
  const wine = winePrefix === null ? [] : wineProcessesOf(winePrefix);
  const program = pssOf(treeOf(driver.child.pid).filter((pid) => pid !== driver.child.pid && !wine.includes(pid)));
  const inWine = pssOf(wine);
  return {
    pss: program.mb,
    private: program.privateMb,
    dirty: program.dirtyMb,
    wine: winePrefix === null ? null : { pss: inWine.mb, private: inWine.privateMb, dirty: inWine.dirtyMb, processes: inWine.processes },
  };
}

async function clickNav(session, path) {
  await session.execute(`document.querySelector('a.nav-link[href="${path}"]').click();`);
  await session.waitFor(async () => (await session.execute('return location.pathname;')).endsWith(path), { what: `page ${path}` });
  if (!(await screenSettled({ timeoutMs: 30000 }))) console.log(`(page ${path} kept changing on screen)`);
}

// The prefix the launcher sets up where no WINEPREFIX is given: in its data folder.
function launcherPrefix(env) {
  return env.WINEPREFIX || join(env.XDG_DATA_HOME, 'com.corvane.launcher', 'wineprefix');
}

async function measure(label, binary, args, env, { url = null, wine = false } = {}) {
  const environment = { ...process.env, ...profileEnvironment(), ...env };
  const winePrefix = wine ? launcherPrefix(environment) : null;
  const driver = await Driver.start({ env: environment });
  const figures = {};
  try {
    const session = await driver.newSession({ alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } }, 120_000);
    if (url) await session.navigate(url);
    await session.waitFor(
      async () => session.execute("return document.readyState === 'complete' && document.querySelectorAll('a.nav-link').length >= 3;"),
      { timeoutMs: 60_000, what: 'the games page' },
    );
    // Measured once the page is painted and still: a loaded machine may
    // take many seconds from a ready document to its first paint.
    if (!(await screenSettled())) throw new Error(`${label}: the games page never showed still on screen`);
    await sleep(settleMs);
    figures.start = programPss(driver, winePrefix);
    for (const path of ['/home', '/servers', '/games']) await clickNav(session, path);
    await sleep(settleMs);
    figures.pages = programPss(driver, winePrefix);
    await sleep(idleMinutes * 60_000);
    figures.idle = programPss(driver, winePrefix);
    await session.end().catch(() => {});
  } finally {
    await driver.stop();
  }
  const shown = (f) => `${f.pss.toFixed(0)} MB (private ${f.private.toFixed(0)} MB, dirty ${f.dirty.toFixed(0)} MB)`;
  console.log(
    `${label}: ${shown(figures.start)} at start, ${shown(figures.pages)} after every page, ${shown(figures.idle)} after ${idleMinutes} idle minutes`,
  );
  if (winePrefix !== null) {
    const wineShown = ({ wine: w }) => `${shown(w)} in ${w.processes} processes`;
    console.log(
      `${label}'s Wine processes: ${wineShown(figures.start)} at start, ${wineShown(figures.pages)} after every page, ${wineShown(figures.idle)} after ${idleMinutes} idle minutes`,
    );
  }
  return figures;
}

const service = await startService();
const server = await serveDist(dist);
let ours;
let reference;
try {
  ours = await measure('launcher', launcher, ['--automation'], service.info.launcherEnvironment ?? {}, { wine: true });
  reference = await measure('MiniBrowser', miniBrowser, ['--automation', '--ignore-tls-errors'], {}, { url: server.url });
} finally {
  await server.stop();
  await service.stop();
}
const labels = { start: 'at start (games page)', pages: 'after every page', idle: `after ${idleMinutes} idle minutes` };
for (const [key, label] of Object.entries(labels)) {
  const a = ours[key];
  const b = reference[key];
  console.log(
    `total PSS ${label}: launcher ${a.pss.toFixed(0)} MB, MiniBrowser ${b.pss.toFixed(0)} MB, ratio ${(a.pss / b.pss).toFixed(2)} (goal <= 0.75); private memory only: ratio ${(a.private / b.private).toFixed(2)}; dirty memory only (the part other programs do not move): ratio ${(a.dirty / b.dirty).toFixed(2)}`,
  );
  console.log(
    `  with its Wine processes (${a.wine.processes}, ${a.wine.pss.toFixed(0)} MB, dirty ${a.wine.dirty.toFixed(0)} MB): launcher ${(a.pss + a.wine.pss).toFixed(0)} MB, ratio ${((a.pss + a.wine.pss) / b.pss).toFixed(2)}; dirty memory only: ratio ${((a.dirty + a.wine.dirty) / b.dirty).toFixed(2)}`,
  );
}
