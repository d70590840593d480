// Small images for the catalogue: game icons (ICO files holding one PNG
// picture, which Windows and browsers read alike) and news pictures.
import { deflateSync } from 'node:zlib';
import { crc32 } from './crc32.js';

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const typeAndData = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(typeAndData));
  return Buffer.concat([length, typeAndData, crc]);
}

function parseColour(hex) {
  const value = /^#([0-9a-f]{6})$/i.exec(hex);
  if (!value) {
    throw new Error(`colour must be #rrggbb: ${hex}`);
  }
  const n = Number.parseInt(value[1], 16);
  return [(n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff];
}

// An RGBA picture: a filled rounded square in the colour with a lighter
// diagonal band, so that icons of different games are told apart at a glance.
export function makePng(width, height, colour) {
  const [r, g, b] = parseColour(colour);
  const rowBytes = width * 4 + 1;
  const raw = Buffer.alloc(rowBytes * height);
  const radius = Math.max(2, Math.floor(Math.min(width, height) / 6));
  for (let y = 0; y < height; y += 1) {
    raw[y * rowBytes] = 0; // filter: none
    for (let x = 0; x < width; x += 1) {
      const dx = Math.max(radius - x, x - (width - 1 - radius), 0);
      const dy = Math.max(radius - y, y - (height - 1 - radius), 0);
      const inside = dx * dx + dy * dy <= radius * radius;
      const band = Math.abs(x - y) < Math.max(2, width / 8);
      const at = y * rowBytes + 1 + x * 4;
      raw[at] = band ? Math.min(255, r + 80) : r;
      raw[at + 1] = band ? Math.min(255, g + 80) : g;
      raw[at + 2] = band ? Math.min(255, b + 80) : b;
      raw[at + 3] = inside ? 255 : 0;
    }
  }
  return encodePng(width, height, 6, raw);
}

// A PNG of 8-bit channels from its filtered rows (colourType 2: RGB, 6: RGBA).
export function encodePng(width, height, colourType, rows) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = colourType;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

export function makeIco(size, colour) {
  const png = makePng(size, size, colour);
  const dir = Buffer.alloc(6 + 16);
  dir.writeUInt16LE(0, 0); // reserved
  dir.writeUInt16LE(1, 2); // type: icon
  dir.writeUInt16LE(1, 4); // one picture
  dir[6] = size >= 256 ? 0 : size;
  dir[7] = size >= 256 ? 0 : size;
  dir.writeUInt16LE(1, 10); // colour planes
  dir.writeUInt16LE(32, 12); // bits per pixel
  dir.writeUInt32LE(png.length, 14);
  dir.writeUInt32LE(dir.length, 18);
  return Buffer.concat([dir, png]);
}
