// The X screen as `xwd` dumps it: the end-to-end tests' screenshots fall back
// on it, and the window benchmarks watch the screen with it.
import { execFile } from 'node:child_process';

// A dump of the whole screen, or null when xwd failed (or ran past
// timeoutMs; 0 waits as long as it takes).
export function dumpScreen({ timeoutMs = 0 } = {}) {
  return new Promise((resolve) => {
    execFile('xwd', ['-root', '-silent'], { encoding: 'buffer', maxBuffer: 64 << 20, timeout: timeoutMs }, (error, dump) => {
      resolve(error ? null : dump);
    });
  });
}

// The pixels of an xwd dump of a 24- or 32-bit TrueColor screen, or null for
// any other dump. `pixels` holds the rows as stored, `bytesPerLine` apart and
// `step` bytes a pixel; `red`, `green` and `blue` are where each channel lies
// within a pixel. Offsets rather than a colour per pixel: the benchmarks read
// a screen after every frame and hash its rows as they are.
export function readScreenDump(dump) {
  if (!dump || dump.length < 100) return null;
  const header = dump.readUInt32BE(0);
  const width = dump.readUInt32BE(16);
  const height = dump.readUInt32BE(20);
  const byteOrder = dump.readUInt32BE(28);
  const bitsPerPixel = dump.readUInt32BE(44);
  const bytesPerLine = dump.readUInt32BE(48);
  const colours = dump.readUInt32BE(76);
  const step = bitsPerPixel / 8;
  const start = header + colours * 12;
  if ((step !== 3 && step !== 4) || dump.length < start + height * bytesPerLine) return null;
  // LSBFirst (0) stores B, G, R; MSBFirst stores the pad byte first at 32 bits.
  const [red, green, blue] = byteOrder === 0 ? [2, 1, 0] : [step - 3, step - 2, step - 1];
  return { width, height, bytesPerLine, step, red, green, blue, pixels: dump.subarray(start, start + height * bytesPerLine) };
}
