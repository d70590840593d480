// Serves a built front-end over loopback HTTP for the benchmarks' reference
// browser, in a process of its own so that the benchmark's screen polling
// never delays an answer. Prints the port on standard output once listening.
//   node tests/shell/serve_dist.mjs <dist-folder>
import { createReadStream, existsSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';

const dist = process.argv[2];
const types = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.woff2': 'font/woff2',
  '.png': 'image/png',
  '.webp': 'image/webp',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
};

const server = createServer((request, response) => {
  const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname))
    .replace(/^(\.\.[/\\])+/, '')
    .replace(/^\/+/, '');
  let file = join(dist, path);
  // Routes of the single-page app answer with its page.
  if (!path || !existsSync(file) || statSync(file).isDirectory()) file = join(dist, 'index.html');
  response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
  createReadStream(file).pipe(response);
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
// Ends with the benchmark that started it.
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
