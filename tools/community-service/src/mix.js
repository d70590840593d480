// MIX archives as the games store them: a 16-byte header, the entries' data
// blocks (each at a multiple of 8, zero padded), an index table of
// (id, offset, size) records and a names table, all little-endian. Entries are
// written in ascending order of their id. This writer exists so that the
// fixture archives come from a second, independent implementation of the
// format and can check the launcher's own reader and patcher.
import { crc32 } from './crc32.js';

const HEADER_SIZE = 16;
const BLOCK_ALIGNMENT = 8;
const MAX_NAME_BYTES = 254; // the length byte also counts the terminating NUL
const PATCH_MANIFEST_NAME = '.corvane.patch';
const PATCH_MANIFEST_ID = 0xe6fe46b8;
const U32_LIMIT = 2 ** 32;
const SIGNED_TABLE_LIMIT = 2 ** 31;

export { PATCH_MANIFEST_NAME };

// The id of an entry name: the patch manifest has a fixed id whatever its
// letter case; every other name is identified by the CRC-32 of its UTF-8
// upper-case form, so names that differ only in case share an id.
export function entryId(name) {
  if (name.toLowerCase() === PATCH_MANIFEST_NAME) {
    return PATCH_MANIFEST_ID;
  }
  return crc32(Buffer.from(name.toUpperCase(), 'utf8'));
}

export function entryIdHex(name) {
  return entryId(name).toString(16).padStart(8, '0');
}

function alignUp(value) {
  return Math.ceil(value / BLOCK_ALIGNMENT) * BLOCK_ALIGNMENT;
}

// entries: [{ name: string, data: Buffer }]; returns the archive bytes.
export function writeMix(entries, { mix2 = false } = {}) {
  const sorted = entries
    .map((entry, order) => ({ ...entry, id: entryId(entry.name), order }))
    .sort((a, b) => a.id - b.id || a.order - b.order);

  const names = sorted.map((entry) => {
    if (!Buffer.isBuffer(entry.data)) {
      throw new Error(`MIX entry ${JSON.stringify(entry.name)} has no data`);
    }
    const bytes = Buffer.from(entry.name, 'utf8');
    if (bytes.length > MAX_NAME_BYTES) {
      throw new Error(`MIX entry name longer than ${MAX_NAME_BYTES} bytes: ${entry.name}`);
    }
    if (bytes.includes(0)) {
      throw new Error(`MIX entry name holds a NUL character: ${JSON.stringify(entry.name)}`);
    }
    return bytes;
  });

  let position = HEADER_SIZE;
  const placed = sorted.map((entry) => {
    const offset = position;
    position = alignUp(offset + entry.data.length);
    return { ...entry, offset };
  });
  const indexOffset = position;
  const namesOffset = indexOffset + 4 + 12 * sorted.length;
  const total = namesOffset + 4 + names.reduce((sum, bytes) => sum + 2 + bytes.length, 0);
  for (const entry of placed) {
    if (entry.offset >= U32_LIMIT || entry.data.length >= U32_LIMIT) {
      throw new Error(`MIX entry ${entry.name} does not fit the 32-bit offset and size fields`);
    }
  }
  if (namesOffset >= SIGNED_TABLE_LIMIT) {
    throw new Error('MIX tables would start beyond 2 GiB, where readers cannot reach them');
  }

  const out = Buffer.alloc(total); // zero-filled: padding and the reserved header word stay 0
  out.write(mix2 ? 'MIX2' : 'MIX1', 0, 'latin1');
  out.writeUInt32LE(indexOffset, 4);
  out.writeUInt32LE(namesOffset, 8);
  for (const entry of placed) {
    entry.data.copy(out, entry.offset);
  }
  out.writeUInt32LE(sorted.length, indexOffset);
  placed.forEach((entry, i) => {
    const record = indexOffset + 4 + 12 * i;
    out.writeUInt32LE(entry.id, record);
    out.writeUInt32LE(entry.offset, record + 4);
    out.writeUInt32LE(entry.data.length, record + 8);
  });
  let cursor = namesOffset;
  out.writeUInt32LE(sorted.length, cursor);
  cursor += 4;
  for (const bytes of names) {
    out.writeUInt8(bytes.length + 1, cursor);
    bytes.copy(out, cursor + 1);
    cursor += 1 + bytes.length + 1; // the byte after the name stays 0: the NUL
  }
  return out;
}

// The entry list that applying a patch gives: entries named in removedFiles
// leave (exact, case-sensitive names); each name of updatedFiles takes the
// patch's entry, in place of the first source entry of that name or at the end.
export function patchEntries(sourceEntries, patchArchiveEntries, { removedFiles, updatedFiles }) {
  const removed = new Set(removedFiles);
  const result = sourceEntries.filter((entry) => !removed.has(entry.name));
  for (const name of updatedFiles) {
    const replacement = patchArchiveEntries.find((entry) => entry.name === name);
    if (!replacement) {
      throw new Error(`patch archive lacks the updated entry ${name}`);
    }
    const at = result.findIndex((entry) => entry.name === name);
    if (at >= 0) {
      result[at] = replacement;
    } else {
      result.push(replacement);
    }
  }
  return result;
}

// A patch archive: the JSON manifest entry beside the entries it delivers.
export function writePatchMix(patchInfo, deliveredEntries, { mix2 = false } = {}) {
  const manifest = {
    name: PATCH_MANIFEST_NAME,
    data: Buffer.from(
      JSON.stringify({
        removedFiles: patchInfo.removedFiles,
        updatedFiles: patchInfo.updatedFiles,
      }),
      'utf8',
    ),
  };
  return writeMix([manifest, ...deliveredEntries], { mix2 });
}
