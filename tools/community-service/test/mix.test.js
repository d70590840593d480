import { test } from 'node:test';
import assert from 'node:assert/strict';
import zlib from 'node:zlib';
import { entryIdHex, writeMix, writePatchMix, patchEntries } from '../src/mix.js';

const bytes = (text) => Buffer.from(text, 'utf8');

// A reader written only for these tests: it walks the layout field by field so
// that every offset the writer put down is checked against where data is.
function parseLayout(archive) {
  const magic = archive.toString('latin1', 0, 4);
  const indexOffset = archive.readUInt32LE(4);
  const namesOffset = archive.readUInt32LE(8);
  const reserved = archive.readUInt32LE(12);
  const indexCount = archive.readUInt32LE(indexOffset);
  const records = [];
  for (let i = 0; i < indexCount; i += 1) {
    const at = indexOffset + 4 + 12 * i;
    records.push({ id: archive.readUInt32LE(at), offset: archive.readUInt32LE(at + 4), size: archive.readUInt32LE(at + 8) });
  }
  let cursor = namesOffset;
  const namesCount = archive.readUInt32LE(cursor);
  cursor += 4;
  const names = [];
  for (let i = 0; i < namesCount; i += 1) {
    const length = archive[cursor];
    const raw = archive.subarray(cursor + 1, cursor + 1 + length);
    assert.equal(raw[raw.length - 1], 0, 'each name ends with one NUL byte');
    names.push(raw.subarray(0, raw.length - 1).toString('utf8'));
    cursor += 1 + length;
  }
  return { magic, indexOffset, namesOffset, reserved, indexCount, namesCount, records, names, end: cursor };
}

test('entry ids are the CRC-32 of the upper-case UTF-8 name, except the patch manifest', () => {
  const independentCrc = (name) => zlib.crc32(Buffer.from(name.toUpperCase(), 'utf8')).toString(16).padStart(8, '0');
  const cases = [
    // name, id (where fixed), note
    ['rules.ini', '5aba44c8'],
    ['RULES.INI', '5aba44c8', 'letter case does not change the id'],
    ['units.ini', '85b8fae5'],
    ['maps.ini', '18a73e89'],
    ['', '00000000', 'the empty name'],
    ['straße.ini', independentCrc('STRASSE.INI'), 'ß upper-cases to SS'],
    ['Maps/Desert.map', independentCrc('Maps/Desert.map')],
    ['.corvane.patch', 'e6fe46b8', 'fixed id of the patch manifest'],
    ['.CORVANE.Patch', 'e6fe46b8', 'in any letter case'],
    ['.kfppatch', independentCrc('.kfppatch'), 'the other manifest name has an ordinary id'],
  ];
  for (const [name, id, note] of cases) {
    assert.equal(entryIdHex(name), id, `${JSON.stringify(name)}: ${note ?? ''}`);
  }
});

test('an empty archive is the 16-byte header and two zero counts', () => {
  assert.equal(writeMix([]).toString('hex'), '4d495831' + '10000000' + '14000000' + '00000000' + '00000000' + '00000000');
  assert.equal(writeMix([], { mix2: true }).toString('latin1', 0, 4), 'MIX2');
});

test('one entry: block at 16, zero padding to 8, index and names tables behind it', () => {
  const archive = writeMix([{ name: 'rules.ini', data: bytes('speed') }]);
  const expected = Buffer.concat([
    bytes('MIX1'),
    Buffer.from('18000000' + '28000000' + '00000000', 'hex'), // index at 24, names at 40
    bytes('speed'),
    Buffer.alloc(3), // block and its padding
    Buffer.from('01000000' + 'c844ba5a' + '10000000' + '05000000', 'hex'), // count, id, offset 16, size 5
    Buffer.from('01000000' + '0a', 'hex'),
    bytes('rules.ini'),
    Buffer.alloc(1), // count, length 9 + 1, name, NUL
  ]);
  assert.deepEqual(archive, expected);
});

test('entries are laid out in ascending id order, aligned, and pair index and name by position', () => {
  const entries = [
    { name: 'units.ini', data: bytes('tank\n') }, // 85b8fae5
    { name: 'empty.dat', data: Buffer.alloc(0) },
    { name: 'rules.ini', data: bytes('speed=1\n') }, // 5aba44c8
    { name: 'maps.ini', data: bytes('island\n') }, // 18a73e89
    { name: 'Big.bin', data: Buffer.alloc(1001, 7) },
  ];
  const archive = writeMix(entries);
  const layout = parseLayout(archive);
  assert.equal(layout.magic, 'MIX1');
  assert.equal(layout.reserved, 0);
  assert.equal(layout.indexCount, entries.length);
  assert.equal(layout.namesCount, entries.length);
  assert.equal(layout.end, archive.length, 'the archive ends right behind the names table');
  assert.equal(layout.namesOffset, layout.indexOffset + 4 + 12 * entries.length, 'no gap between the tables');

  const ids = layout.records.map((r) => r.id);
  assert.deepEqual(
    ids,
    [...ids].sort((a, b) => a - b),
  );
  let expectedOffset = 16;
  layout.records.forEach((record, i) => {
    const name = layout.names[i];
    const source = entries.find((e) => e.name === name);
    assert.equal(record.id.toString(16).padStart(8, '0'), entryIdHex(name));
    assert.equal(record.offset, expectedOffset, `${name} starts where the previous block ends, rounded up to 8`);
    assert.equal(record.size, source.data.length);
    assert.deepEqual(archive.subarray(record.offset, record.offset + record.size), source.data);
    const next = Math.ceil((record.offset + record.size) / 8) * 8;
    assert.ok(
      archive.subarray(record.offset + record.size, next).every((b) => b === 0),
      'padding is zero',
    );
    expectedOffset = next;
  });
  assert.equal(layout.indexOffset, expectedOffset);
});

test('a block of size 0 takes the current offset and the next block starts there too', () => {
  // ids: "A" = d3d99e8b, "B" = 4ad0cf31: B sorts first
  const layout = parseLayout(
    writeMix([
      { name: 'A', data: bytes('x') },
      { name: 'B', data: Buffer.alloc(0) },
    ]),
  );
  assert.deepEqual(layout.names, ['B', 'A']);
  assert.deepEqual(
    layout.records.map((r) => [r.offset, r.size]),
    [
      [16, 0],
      [16, 1],
    ],
  );
});

test('names that differ only in letter case share an id and keep their given order', () => {
  const layout = parseLayout(
    writeMix([
      { name: 'Rules.ini', data: bytes('first') },
      { name: 'zeta', data: bytes('z') },
      { name: 'RULES.INI', data: bytes('second') },
    ]),
  );
  const rules = layout.names.map((n, i) => [n, layout.records[i].id]).filter(([n]) => n.toUpperCase() === 'RULES.INI');
  assert.deepEqual(
    rules.map(([n]) => n),
    ['Rules.ini', 'RULES.INI'],
  );
  assert.equal(rules[0][1], rules[1][1]);
});

test('names the format cannot hold are refused', () => {
  assert.throws(() => writeMix([{ name: 'x'.repeat(255), data: bytes('') }]), /longer than 254 bytes/);
  assert.throws(() => writeMix([{ name: 'a\0b', data: bytes('') }]), /NUL/);
  assert.throws(() => writeMix([{ name: 'nodata' }]), /has no data/);
  assert.doesNotThrow(() => writeMix([{ name: 'x'.repeat(254), data: bytes('') }]));
});

test('a patch archive carries its JSON manifest under the fixed id', () => {
  const archive = writePatchMix({ removedFiles: ['units.ini'], updatedFiles: ['rules.ini'] }, [
    { name: 'rules.ini', data: bytes('speed=2\n') },
  ]);
  const layout = parseLayout(archive);
  const at = layout.names.indexOf('.corvane.patch');
  assert.equal(layout.records[at].id, 0xe6fe46b8);
  const record = layout.records[at];
  assert.deepEqual(JSON.parse(archive.subarray(record.offset, record.offset + record.size).toString('utf8')), {
    removedFiles: ['units.ini'],
    updatedFiles: ['rules.ini'],
  });
});

test('patching an entry list removes, replaces in place and appends', () => {
  const e = (name, data) => ({ name, data: bytes(data) });
  const source = [e('a', '1'), e('units.ini', 'tank'), e('rules.ini', 'speed=1'), e('rules.ini', 'dup')];
  const patch = [e('rules.ini', 'speed=2'), e('maps.ini', 'island'), e('Units.ini', 'other case')];
  const result = patchEntries(source, patch, {
    removedFiles: ['units.ini', 'missing'],
    updatedFiles: ['rules.ini', 'maps.ini', 'Units.ini'],
  });
  assert.deepEqual(
    result.map((x) => `${x.name}=${x.data}`),
    ['a=1', 'rules.ini=speed=2', 'rules.ini=dup', 'maps.ini=island', 'Units.ini=other case'],
  );
  assert.throws(() => patchEntries(source, patch, { removedFiles: [], updatedFiles: ['nowhere'] }), /lacks/);
});
