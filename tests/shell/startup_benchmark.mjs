// Prints how long the launcher takes from process start to the first paint
// of its embedded page, beside WebKitGTK's own MiniBrowser showing the same
// built page (served over loopback HTTP) in the same run.
//
//   scripts/with-test-session.sh node tests/shell/startup_benchmark.mjs <build-dir> [rounds]
//
// "First paint" is seen from outside: the moment the window's screen
// contents first show the page's toolbar colour (#212121), polled with xwd.
import { execFileSync, spawn } from 'node:child_process';
import { createReadStream, existsSync, mkdtempSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const build = process.argv[2] ?? 'build';
const rounds = Number(process.argv[3] ?? 5);
const launcher = join(build, 'corvane-launcher');
const dist = join(build, 'front-end', 'dist', 'browser');
const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const toolbar = [0x21, 0x21, 0x21];

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.png': 'image/png', '.webp': 'image/webp', '.svg': 'image/svg+xml', '.ico': 'image/x-icon' };

function serveDist() {
  return new Promise((resolve) => {
    const server = createServer((request, response) => {
      let path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^\/+/, '');
      let file = join(dist, path);
      if (!path || !existsSync(file) || statSync(file).isDirectory()) file = join(dist, 'index.html');
      response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
      createReadStream(file).pipe(response);
    });
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

// True when a horizontal run of 200 toolbar-coloured pixels is on screen.
function toolbarVisible() {
  const dump = execFileSync('xwd', ['-root', '-silent'], { maxBuffer: 64 << 20 });
  const header = dump.readUInt32BE(0);
  const width = dump.readUInt32BE(16);
  const height = dump.readUInt32BE(20);
  const bitsPerPixel = dump.readUInt32BE(44);
  const bytesPerLine = dump.readUInt32BE(48);
  const colours = dump.readUInt32BE(76);
  const start = header + colours * 12;
  const step = bitsPerPixel / 8;
  if (step !== 3 && step !== 4) throw new Error(`unexpected xwd pixel size ${bitsPerPixel}`);
  for (let y = 0; y < height; y += 4) {
    let run = 0;
    for (let x = 0; x < width; x += 1) {
      const at = start + y * bytesPerLine + x * step;
      // xwd stores pixels as B, G, R (then a pad byte at 32 bits) on little-endian servers.
      if (dump[at] === toolbar[2] && dump[at + 1] === toolbar[1] && dump[at + 2] === toolbar[0]) {
        run += 1;
        if (run >= 200) return true;
      } else {
        run = 0;
      }
    }
  }
  return false;
}

async function timeToPaint(command, args) {
  const env = { ...process.env, XDG_DATA_HOME: mkdtempSync(join(tmpdir(), 'corvane-bench-')) };
  const started = performance.now();
  const child = spawn(command, args, { env, stdio: 'ignore' });
  try {
    while (performance.now() - started < 30000) {
      if (toolbarVisible()) return performance.now() - started;
      await sleep(5);
    }
    throw new Error(`${command} showed no page within 30 s`);
  } finally {
    child.kill();
    await new Promise((resolve) => child.once('exit', resolve));
    await sleep(300);
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const server = await serveDist();
const url = `http://127.0.0.1:${server.address().port}/`;
const ours = [];
const reference = [];
for (let round = 0; round < rounds; round += 1) {
  ours.push(await timeToPaint(launcher, []));
  reference.push(await timeToPaint(miniBrowser, [url]));
}
server.close();
const a = median(ours);
const b = median(reference);
console.log(`start to first paint, median of ${rounds}: launcher ${a.toFixed(0)} ms, MiniBrowser ${b.toFixed(0)} ms, ratio ${(a / b).toFixed(2)}`);
