// How long the launcher's page takes to answer while the servers page works
// through a long server list: the local community service's "many-servers"
// scenario serves 50, 1,000 and 5,000 servers, and for each size the
// launcher (a fresh profile each time) opens the servers page, turns on
// "Details", types a name into the search field and reloads the list. Inside
// the page a cheap task is due every 20 ms; how late the latest of them ran
// is the longest time a call to the page waited for an answer during that
// step. Beside it the page calls a cheap native command (the size of a
// folder that does not exist) through the host, one call after another, and
// the longest of those round trips through the host is the other figure of
// the step (goal under 200 ms at 5,000 servers). The memory (total PSS of
// the process tree) is taken at the end.
// The service runs on its fixed loopback ports, so use a network namespace
// of its own:
//
//   unshare -n bash -c 'ip link set lo up && scripts/with-test-session.sh node tests/shell/servers_benchmark.mjs <build-dir>'
//
// CORVANE_BENCH_LAUNCHER runs another program (an older build, say) instead
// of <build-dir>/corvane-launcher; CORVANE_BENCH_SIZES overrides the list
// sizes (comma-separated).
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver } from '../../e2e/lib/webdriver.js';
import { profileEnvironment, startService, treePss } from './bench_support.mjs';

const build = process.argv[2] ?? 'build';
const launcher = resolve(process.env.CORVANE_BENCH_LAUNCHER ?? join(build, 'corvane-launcher'));
if (!existsSync(launcher)) throw new Error(`missing ${launcher}`);
const sizes = (process.env.CORVANE_BENCH_SIZES ?? '50,1000,5000').split(',').map(Number);
// After a step's visible end, what it set going (pings, late layout) still counts.
const afterStepMs = 2000;

// Installed in the page: a cheap task due every 20 ms, and how late the
// latest one ran since the last reset; and a cheap native command called
// through the host again as soon as it answers, and its longest round trip
// since the last reset.
const PROBE = `
  if (!window.__answerProbe) {
    const probe = { longest: 0, longestHostCall: 0 };
    let due = performance.now() + 20;
    const tick = () => {
      const now = performance.now();
      probe.longest = Math.max(probe.longest, now - due);
      due = now + 20;
      setTimeout(tick, 20);
    };
    setTimeout(tick, 20);
    const call = () => {
      const sent = performance.now();
      const answered = () => {
        probe.longestHostCall = Math.max(probe.longestHostCall, performance.now() - sent);
        setTimeout(call, 0);
      };
      window.__CORVANE_BRIDGE__.invoke('get_folder_size', { path: '/nonexistent-folder' }).then(answered, answered);
    };
    call();
    window.__answerProbe = probe;
  }
  window.__answerProbe.longest = 0;
  window.__answerProbe.longestHostCall = 0;
  return true;`;

async function control(service, method, path, body) {
  const answer = await fetch(`${service.info.controlUrl}${path}`, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!answer.ok) throw new Error(`control ${method} ${path}: HTTP ${answer.status}`);
  return answer.json();
}

// A step the page does not finish in the driver's time (an older build with
// a long list) is reported with what the probe saw meanwhile.
async function step(session, what, work) {
  await session.execute(PROBE);
  let failure = '';
  try {
    await work();
  } catch (error) {
    failure = ` (not finished: ${error.message.split('\n')[0]})`;
  }
  await sleep(afterStepMs);
  const { longest, longestHostCall } = await session.execute(
    'return { longest: window.__answerProbe.longest, longestHostCall: window.__answerProbe.longestHostCall };',
    [],
    300_000,
  );
  return { what, longest, longestHostCall, failure };
}

// The list has arrived and the page shows it.
async function listShown(session) {
  await session.waitFor(
    async () =>
      session.execute(`
    const page = document.querySelector('app-servers-page');
    return page !== null && page.querySelector('mat-progress-bar') === null && page.querySelector('.server-name') !== null;`),
    { timeoutMs: 120_000, what: 'the server list' },
  );
}

async function measure(service, count) {
  await control(service, 'DELETE', '/scenarios');
  await control(service, 'POST', '/scenarios', { service: 'serverHub', route: 'listings', mode: 'many-servers', count });
  const driver = await Driver.start({
    env: { ...process.env, ...profileEnvironment(), ...(service.info.launcherEnvironment ?? {}), CORVANE_WINE_WARM_UP: '0' },
  });
  const steps = [];
  let memory;
  try {
    const session = await driver.newSession(
      { alwaysMatch: { 'webkitgtk:browserOptions': { binary: launcher, args: ['--automation'] } } },
      120_000,
    );
    await session.waitFor(
      async () => session.execute("return document.readyState === 'complete' && document.querySelectorAll('a.nav-link').length >= 3;"),
      { timeoutMs: 120_000, what: 'the games page' },
    );
    await sleep(3000);

    steps.push(
      await step(session, 'opening', async () => {
        await session.execute(`document.querySelector('a.nav-link[href="/servers"]').click();`);
        await listShown(session);
      }),
    );
    steps.push(
      await step(session, 'details on', async () => {
        await session.execute(`document.querySelector('app-servers-page mat-slide-toggle button').click();`);
        await session.waitFor(
          async () =>
            session.execute(
              `return [...document.querySelectorAll('app-servers-page th')].some((th) => th.textContent.trim() === 'Speed');`,
            ),
          { timeoutMs: 120_000, what: 'the Speed column' },
        );
      }),
    );
    steps.push(
      await step(session, 'searching', async () => {
        await session.execute(`document.querySelector('app-servers-page app-input-search button').click();`);
        const field = await session.waitForElement('app-servers-page app-input-search input');
        await field.sendKeys('community #0001');
        await session.waitFor(
          async () =>
            session.execute(`
        const names = [...document.querySelectorAll('app-servers-page .server-name')];
        return names.length > 0 && names.every((name) => name.textContent.toLowerCase().includes('community #0001'));`),
          { timeoutMs: 120_000, what: 'the searched rows' },
        );
        await field.sendKeys('\uE003'.repeat('community #0001'.length));
      }),
    );
    steps.push(
      await step(session, 'reloading', async () => {
        await session.execute(`document.querySelector('app-servers-page button.refresh-button').click();`);
        await listShown(session);
      }),
    );
    memory = treePss(driver.child.pid);
    const own = treePss(driver.child.pid, { alone: true });
    memory = { pss: memory.mb - own.mb, dirty: memory.dirtyMb - own.dirtyMb };
    await session.end().catch(() => {});
  } finally {
    await driver.stop();
  }
  const longest = Math.max(...steps.map((s) => s.longest));
  const longestHostCall = Math.max(...steps.map((s) => s.longestHostCall));
  console.log(
    `${count} servers: longest answer ${steps.map((s) => `${s.what} ${s.longest.toFixed(0)} ms${s.failure}`).join(', ')}; ` +
      `longest round trip through the host ${steps.map((s) => `${s.what} ${s.longestHostCall.toFixed(0)} ms`).join(', ')}; ` +
      `memory ${memory.pss.toFixed(0)} MB PSS (dirty ${memory.dirty.toFixed(0)} MB)`,
  );
  return { longest, longestHostCall };
}

const service = await startService();
const results = new Map();
try {
  for (const count of sizes) results.set(count, await measure(service, count));
} finally {
  await service.stop();
}
for (const [count, { longest, longestHostCall }] of results) {
  console.log(
    `longest answer at ${count} servers: ${longest.toFixed(0)} ms; longest round trip through the host: ${longestHostCall.toFixed(0)} ms (goal under 200 ms at 5,000)`,
  );
}
