// The harness's reading of the X screen (xwd dumps), which a screenshot falls
// back on when WebKit's own snapshot stays unanswered, and which the window
// benchmarks watch: dumps laid out as X servers write them, and a real dump
// of the test session's screen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { inflateSync } from 'node:zlib';
import { pngOfWindowDump } from '../lib/artifacts.js';
import { dumpScreen, readScreenDump } from '../lib/screen.js';

// Three by two pixels, row by row, as [r, g, b].
const PICTURE = [
  [
    [255, 0, 0],
    [0, 255, 0],
    [0, 0, 255],
  ],
  [
    [1, 2, 3],
    [250, 128, 7],
    [33, 33, 33],
  ],
];

// An xwd dump (XWDFileHeader, the window's name, the colour table, then the
// rows) of PICTURE in the given layout; rows padded to `pad` bytes.
function xwdDump({ bitsPerPixel, byteOrder, pad = 4, colours = 2, name = 'root\0' }) {
  const height = PICTURE.length;
  const width = PICTURE[0].length;
  const step = bitsPerPixel / 8;
  const bytesPerLine = Math.ceil((width * step) / pad) * pad;
  const header = Buffer.alloc(100);
  const fields = [
    100 + name.length,
    7,
    2,
    24,
    width,
    height,
    0,
    byteOrder,
    32,
    byteOrder,
    32,
    bitsPerPixel,
    bytesPerLine,
    4,
    0xff0000,
    0xff00,
    0xff,
    8,
    256,
    colours,
    width,
    height,
    0,
    0,
    0,
  ];
  fields.forEach((value, i) => header.writeUInt32BE(value, i * 4));
  const rows = Buffer.alloc(height * bytesPerLine, 0xee);
  PICTURE.forEach((row, y) =>
    row.forEach(([r, g, b], x) => {
      const at = y * bytesPerLine + x * step;
      const bytes = byteOrder === 0 ? [b, g, r, 0] : [0, r, g, b].slice(4 - step);
      Buffer.from(bytes.slice(0, step)).copy(rows, at);
    }),
  );
  return Buffer.concat([header, Buffer.from(name, 'latin1'), Buffer.alloc(colours * 12, 0xcc), rows]);
}

// The pixels of a PNG of colour type 2 with no row filters, as PICTURE is laid out.
function pngPixels(png) {
  assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG');
  let at = 8;
  let width = 0;
  const data = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at);
    const type = png.subarray(at + 4, at + 8).toString('latin1');
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      assert.equal(body[9], 2, 'colour type RGB');
    }
    if (type === 'IDAT') data.push(body);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const rowBytes = 1 + width * 3;
  const rows = [];
  for (let y = 0; y * rowBytes < raw.length; y += 1) {
    assert.equal(raw[y * rowBytes], 0, 'no row filter');
    rows.push(Array.from({ length: width }, (_, x) => [...raw.subarray(y * rowBytes + 1 + x * 3, y * rowBytes + 4 + x * 3)]));
  }
  return rows;
}

const LAYOUTS = [
  ['32 bits a pixel, least significant byte first (x86)', { bitsPerPixel: 32, byteOrder: 0 }],
  ['32 bits a pixel, most significant byte first', { bitsPerPixel: 32, byteOrder: 1 }],
  ['24 bits a pixel, least significant byte first, rows padded', { bitsPerPixel: 24, byteOrder: 0 }],
  ['24 bits a pixel, most significant byte first, rows padded', { bitsPerPixel: 24, byteOrder: 1 }],
  ['no colour table and a longer window name', { bitsPerPixel: 32, byteOrder: 0, colours: 0, name: 'a longer name\0' }],
];

for (const [what, layout] of LAYOUTS) {
  test(`an xwd dump of ${what} reads as its pixels`, () => {
    const dump = xwdDump(layout);
    const screen = readScreenDump(dump);
    assert.deepEqual([screen.width, screen.height], [3, 2]);
    const at = (x, y) => y * screen.bytesPerLine + x * screen.step;
    const read = PICTURE.map((row, y) =>
      row.map((_, x) => [
        screen.pixels[at(x, y) + screen.red],
        screen.pixels[at(x, y) + screen.green],
        screen.pixels[at(x, y) + screen.blue],
      ]),
    );
    assert.deepEqual(read, PICTURE);
    assert.deepEqual(pngPixels(pngOfWindowDump(dump)), PICTURE);
  });
}

test('dumps of another kind, or cut short, read as nothing', () => {
  const whole = xwdDump({ bitsPerPixel: 32, byteOrder: 0 });
  const cases = [
    ['16 bits a pixel', xwdDump({ bitsPerPixel: 16, byteOrder: 0 })],
    ['the last row cut short', whole.subarray(0, whole.length - 1)],
    ['the header cut short', whole.subarray(0, 60)],
    ['no dump', null],
  ];
  for (const [what, dump] of cases) {
    assert.equal(readScreenDump(dump), null, what);
    assert.equal(pngOfWindowDump(dump), null, what);
  }
});

test("the test session's screen dumps whole, at the root window's size", async () => {
  const screen = readScreenDump(await dumpScreen({ timeoutMs: 30_000 }));
  assert.ok(screen, 'xwd dumped the screen');
  const root = execFileSync('xwininfo', ['-root'], { encoding: 'utf8' });
  const size = ['Width', 'Height'].map((name) => Number(new RegExp(`^\\s*${name}: (\\d+)$`, 'm').exec(root)[1]));
  assert.deepEqual([screen.width, screen.height], size);
  assert.ok(screen.pixels.length >= screen.height * screen.width * screen.step);
});
