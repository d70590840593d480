// The key hash of the embedded file table; the C++ side computes the same
// function (key_hash in the generated source). Eight bytes a step, read as a
// little-endian number, so that a key costs a handful of multiplications.
const MASK = 0xffffffffffffffffn;
const M = 0x9e3779b97f4a7c15n;
const FINAL = 0xd6e8feb86659fd93n;

function word(bytes, start, length) {
  let w = 0n;
  for (let k = length - 1; k >= 0; k--) w = (w << 8n) | BigInt(bytes[start + k]);
  return w;
}

export function keyHash(bytes, seed) {
  let h = (BigInt(seed) ^ ((BigInt(bytes.length) * M) & MASK)) & MASK;
  let i = 0;
  for (; i + 8 <= bytes.length; i += 8) {
    h = ((h ^ word(bytes, i, 8)) * M) & MASK;
    h ^= h >> 29n;
  }
  h = ((h ^ word(bytes, i, bytes.length - i)) * M) & MASK;
  h ^= h >> 32n;
  h = (h * FINAL) & MASK;
  h ^= h >> 32n;
  return h;
}

// A power of two at least twice the number of keys keeps the seed search short.
export function tableSizeFor(count) {
  let size = 1;
  while (size < count * 2) size *= 2;
  return size;
}

export function slotOf(bytes, seed, size) {
  return Number(keyHash(bytes, seed) & BigInt(size - 1));
}

// The first seed under which every key has a slot of its own.
export function findSeed(keys, size) {
  for (let seed = 0; seed < 0x7fffffff; seed++) {
    const used = new Set();
    let ok = true;
    for (const key of keys) {
      const slot = slotOf(key, seed, size);
      if (used.has(slot)) {
        ok = false;
        break;
      }
      used.add(slot);
    }
    if (ok) return seed;
  }
  throw new Error('no perfect hash seed found');
}
