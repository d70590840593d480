// Prints how long the launcher takes from process start to the first paint
// of its page and to a usable games page, beside WebKitGTK's own MiniBrowser
// showing the same built front-end with the same service data, in the same
// run. Both talk to the local community service, which the benchmark starts
// on its fixed loopback ports, so run it in a network namespace of its own:
//
//   unshare -n bash -c 'ip link set lo up && scripts/with-test-session.sh node tests/shell/startup_benchmark.mjs <build-dir> [rounds]'
//
// Seen from outside, by polling the screen (xwd, in a child process, so
// that nothing here blocks): "first paint" is the first capture that shows
// the page's toolbar colour (#212121); "usable" is the last change of the
// page on screen once it has stayed still for 2 s (its data is loaded and
// laid out). MiniBrowser's files come from a server process of their own.
import { spawn } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  launcherAndBrowser,
  median,
  miniBrowser,
  profileEnvironment,
  serveDist,
  startService,
  stopChild,
  watchStart,
} from './bench_support.mjs';

const build = process.argv[2] ?? 'build';
const rounds = Number(process.argv[3] ?? 5);
const { launcher, dist } = launcherAndBrowser(build);

async function timeStart(command, args, env) {
  const started = performance.now();
  const child = spawn(command, args, { env: { ...process.env, ...profileEnvironment(), ...env }, stdio: 'ignore' });
  try {
    return await watchStart(started);
  } finally {
    await stopChild(child);
    await sleep(500);
  }
}

const service = await startService();
const server = await serveDist(dist);
const ours = [];
const reference = [];
let failedCaptures = 0;
try {
  for (let round = 0; round < rounds; round += 1) {
    const a = await timeStart(launcher, [], service.info.launcherEnvironment ?? {});
    const b = await timeStart(miniBrowser, ['--ignore-tls-errors', server.url], {});
    failedCaptures += a.failedCaptures + b.failedCaptures;
    ours.push(a);
    reference.push(b);
    console.log(
      `round ${round + 1}: launcher ${a.firstPaint.toFixed(0)} / ${a.usable.toFixed(0)} ms, MiniBrowser ${b.firstPaint.toFixed(0)} / ${b.usable.toFixed(0)} ms (first paint / usable)`,
    );
  }
} finally {
  await server.stop();
  await service.stop();
}
for (const what of ['firstPaint', 'usable']) {
  const a = median(ours.map((r) => r[what]));
  const b = median(reference.map((r) => r[what]));
  const label = what === 'firstPaint' ? 'start to first paint' : 'start to usable';
  const goal = what === 'usable' ? ' (goal <= 0.90)' : '';
  console.log(
    `${label}, median of ${rounds}: launcher ${a.toFixed(0)} ms, MiniBrowser ${b.toFixed(0)} ms, ratio ${(a / b).toFixed(2)}${goal}`,
  );
}
if (failedCaptures > 0) console.log(`(${failedCaptures} screen captures failed and were retried)`);
