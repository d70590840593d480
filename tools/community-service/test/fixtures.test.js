import { before, after, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFile, rm, mkdir } from 'node:fs/promises';
import path from 'node:path';
import { generateFixtures } from '../src/fixtures/generate.js';
import { entryIdHex, writeMix, patchEntries } from '../src/mix.js';
import { run, temporaryDir, sha256sumTree, listFiles, parseManifest } from './support/helpers.js';

let work;
let fixtures;
const warnings = [];

before(async () => {
  work = await temporaryDir('fixtures');
  fixtures = await generateFixtures(path.join(work, 'out'), { warn: (m) => warnings.push(m) });
});

after(async () => {
  await rm(work, { recursive: true, force: true });
});

async function extractAll(packages, destination) {
  await mkdir(destination, { recursive: true });
  for (const pkg of packages) {
    await run('7zz', ['x', '-y', '-bd', `-o${destination}`, pkg.file]);
  }
}

// Reads the MIX layout back without the service's own code.
function readMixEntries(archive) {
  const indexOffset = archive.readUInt32LE(4);
  let cursor = archive.readUInt32LE(8);
  const count = archive.readUInt32LE(cursor);
  cursor += 4;
  const entries = [];
  for (let i = 0; i < count; i += 1) {
    const length = archive[cursor];
    const name = archive.subarray(cursor + 1, cursor + length).toString('utf8');
    cursor += 1 + length;
    const record = indexOffset + 4 + 12 * i;
    const offset = archive.readUInt32LE(record + 4);
    const size = archive.readUInt32LE(record + 8);
    entries.push({
      name,
      storedId: archive.readUInt32LE(record).toString(16).padStart(8, '0'),
      data: archive.subarray(offset, offset + size),
    });
  }
  return { magic: archive.toString('latin1', 0, 4), entries };
}

test('every manifest checksum matches sha256sum of the file the packages deliver', async () => {
  for (const game of fixtures.games) {
    for (const version of game.versions) {
      const manifest = parseManifest(await readFile(version.manifest, 'utf8'));
      assert.equal(manifest.root.version, version.version);
      const unpacked = path.join(work, 'unpacked', game.id, version.version);
      await extractAll(version.packages, unpacked);
      const delivered = await sha256sumTree(unpacked);
      const installed = await sha256sumTree(version.tree);
      for (const file of manifest.files.filter((f) => f.checksum)) {
        // A whole file comes straight out of its package; a patched one is the
        // archive as installed after the patch.
        const actual = file.patchPackage ? installed[file.name] : delivered[file.name];
        assert.ok(actual, `${game.id} ${version.version}: ${file.name} is delivered`);
        assert.equal(file.checksum.toLowerCase(), actual, `${game.id} ${version.version}: ${file.name}`);
      }
    }
  }
});

test('each version tree holds exactly the files of its manifest chain', async () => {
  const game = fixtures.games.find((g) => g.id === 'imr');
  const [full, patch] = game.versions;
  const fullManifest = parseManifest(await readFile(full.manifest, 'utf8'));
  const patchManifest = parseManifest(await readFile(patch.manifest, 'utf8'));
  assert.deepEqual(fullManifest.root, { type: 'Full', version: '1.0.0.0' });
  assert.deepEqual(patchManifest.root, { type: 'Patch', baseVersion: '1.0.0.0', version: '1.1.0.0' });

  const expected = new Map(fullManifest.files.map((f) => [f.name, f.checksum.toLowerCase()]));
  for (const file of patchManifest.files) {
    if (file.removedsince) {
      expected.delete(file.name);
    } else {
      expected.set(file.name, file.checksum.toLowerCase());
    }
  }
  assert.deepEqual(await sha256sumTree(patch.tree), Object.fromEntries([...expected].sort()));
  assert.deepEqual(Object.keys(await sha256sumTree(full.tree)), [...fullManifest.files.map((f) => f.name)].sort());

  // One replaced, one added, one removed, one patched.
  const changed = patchManifest.files.map((f) => [f.name, f.removedsince ? 'removed' : f.patchPackage ? 'patched' : f.package]);
  assert.deepEqual(changed, [
    ['readme.txt', 'core-1.1.0.0'],
    ['Data/new.txt', 'core-1.1.0.0'],
    ['Data/terrain.mix', 'patched'],
    ['Data/old.txt', 'removed'],
  ]);
  const bigBin = fullManifest.files.find((f) => f.name === 'Data/big.bin');
  assert.equal(bigBin.checksum, bigBin.checksum.toUpperCase(), 'one checksum is written in upper case');
});

test('packages: 7z and zip formats, named .zip, no folder entries, patch package holds only the patch', async () => {
  const game = fixtures.games.find((g) => g.id === 'imr');
  const formats = {};
  for (const version of game.versions) {
    for (const pkg of version.packages) {
      assert.match(pkg.name, /\.zip$/);
      const { stdout } = await run('7zz', ['l', '-slt', '-ba', pkg.file]);
      const paths = [...stdout.matchAll(/^Path = (.+)$/gm)].map((m) => m[1]);
      assert.ok(!/^Folder = \+$/m.test(stdout), `${pkg.name} has no folder entries`);
      const { stdout: header } = await run('7zz', ['l', '-slt', pkg.file]);
      formats[pkg.name] = /^Type = (\S+)$/m.exec(header)[1];
      if (/\.patch\.\d+\.\d+\.\d+\.\d+\.zip$/.test(pkg.name)) {
        assert.deepEqual(paths, ['Data/terrain.mix.patch']);
      }
    }
  }
  assert.deepEqual(formats, {
    'core.zip': 'zip',
    'data.zip': '7z',
    'core-1.1.0.0.zip': 'zip',
    'terrain.mix.patch.1.1.0.0.zip': '7z',
  });
});

test('the MIX patch in the patch package turns the 1.0 archive into the 1.1 archive', async () => {
  const game = fixtures.games.find((g) => g.id === 'imr');
  const [full, patch] = game.versions;
  const unpacked = path.join(work, 'patch-check');
  await extractAll(
    patch.packages.filter((p) => p.name.startsWith('terrain.mix.patch.')),
    unpacked,
  );
  const patchArchive = readMixEntries(await readFile(path.join(unpacked, 'Data', 'terrain.mix.patch')));
  const source = readMixEntries(await readFile(path.join(full.tree, 'Data', 'terrain.mix')));
  const target = await readFile(path.join(patch.tree, 'Data', 'terrain.mix'));

  for (const entry of [...patchArchive.entries, ...source.entries]) {
    assert.equal(entry.storedId, entryIdHex(entry.name), `${entry.name} carries its own id`);
  }
  const manifestEntry = patchArchive.entries.find((e) => e.name === '.corvane.patch');
  assert.equal(manifestEntry.storedId, 'e6fe46b8');
  const info = JSON.parse(manifestEntry.data.toString('utf8'));
  assert.deepEqual(info, { removedFiles: ['units.ini'], updatedFiles: ['rules.ini', 'maps.ini'] });

  const rebuilt = writeMix(patchEntries(source.entries, patchArchive.entries, info), { mix2: source.magic === 'MIX2' });
  assert.deepEqual(rebuilt, target);
  const result = readMixEntries(target);
  assert.deepEqual(result.entries.map((e) => `${e.name}=${e.data.length}`).sort(), ['Maps/Desert.map=1500', 'maps.ini=7', 'rules.ini=8']);
  assert.equal(readMixEntries(await readFile(path.join(full.tree, 'Data', 'sounds.mix'))).magic, 'MIX2');
});

test('the dependency package: packageinfo.json and a Windows installer, same bytes on every run', async (t) => {
  if (fixtures.dependencies.length === 0) {
    t.skip(`no dependency package: ${warnings.join('; ')}`);
    return;
  }
  const [dependency] = fixtures.dependencies;
  const unpacked = path.join(work, 'dependency');
  await extractAll([dependency], unpacked);
  assert.deepEqual(await listFiles(unpacked), ['packageinfo.json', 'setup.exe']);
  assert.deepEqual(JSON.parse(await readFile(path.join(unpacked, 'packageinfo.json'), 'utf8')), {
    command: 'setup.exe',
    arguments: '/quiet /norestart',
    'success-codes': [0, 3010],
  });
  const installer = await readFile(path.join(unpacked, 'setup.exe'));
  assert.equal(installer.toString('latin1', 0, 2), 'MZ');
  const peOffset = installer.readUInt32LE(0x3c);
  assert.equal(installer.toString('latin1', peOffset, peOffset + 4), 'PE\0\0');
  assert.equal(installer.readUInt16LE(peOffset + 4), 0x8664, 'a 64-bit Windows program');

  // The manifest names the dependency and nothing more, as the community's manifests do.
  const manifest = parseManifest(await readFile(fixtures.games[0].versions[0].manifest, 'utf8'));
  assert.deepEqual(manifest.dependencies, [{ name: 'corvane-runtime.zip' }]);
  const { stdout } = await run('sha256sum', [dependency.file]);
  assert.equal(dependency.sha256, stdout.slice(0, 64));

  const again = await generateFixtures(path.join(work, 'again'), { warn: () => {} });
  assert.equal(again.dependencies[0].sha256, dependency.sha256);
});

test("the world-case packages unpack to the same files as the game's own, under names of another letter case", async () => {
  const game = fixtures.games.find((g) => g.id === 'imr');
  const [full, patch] = game.versions;
  const unpacked = path.join(work, 'world-case');
  const variants = fixtures.variants.worldCase.packages;
  assert.equal(variants.length, 3);
  const core = variants.find((file) => file.endsWith(`core-${patch.version}.zip`));
  await extractAll(
    variants.filter((file) => file !== core).map((file) => ({ file })),
    unpacked,
  );
  // The zip stores "\\" between folders; 7-Zip reads it as a whole, well-formed archive.
  const listed = await run('7zz', ['l', '-ba', '-slt', core]);
  const stored = [...listed.stdout.matchAll(/^Path = (.*)$/gm)].map((m) => m[1]).sort();
  assert.deepEqual(stored, ['DATA\\new.txt', 'readme.txt']);
  await run('7zz', ['t', core]);
  const newText = await run('7zz', ['e', '-so', core, 'DATA\\new.txt']);
  assert.equal(newText.stdout, 'new\n');

  const names = await listFiles(unpacked);
  for (const expected of ['data/terrain.mix', 'data/maps/island.map', 'data/big.bin', 'data/terrain.mix.patch']) {
    assert.ok(names.includes(expected), `${expected} in ${names.join(', ')}`);
  }
  // Same bytes as the manifests' files of those names, ignoring case.
  const sums = new Map();
  for (const version of [full, patch]) {
    for (const file of parseManifest(await readFile(version.manifest, 'utf8')).files.filter((f) => f.checksum)) {
      sums.set(file.name.toLowerCase(), file.checksum.toLowerCase());
    }
  }
  const delivered = await sha256sumTree(unpacked);
  for (const [name, sum] of Object.entries(delivered)) {
    if (sums.has(name.toLowerCase()) && name !== 'data/terrain.mix') {
      assert.equal(sum, sums.get(name.toLowerCase()), name);
    }
  }
  assert.ok(Object.keys(delivered).some((name) => name.toLowerCase() === 'data/sounds.mix'));
});

// The machine a Windows program is built for, from its PE header.
function peMachine(program) {
  const header = program.readUInt32LE(0x3c);
  assert.equal(program.toString('latin1', header, header + 4), 'PE\0\0');
  return { 0x14c: 'i386', 0x8664: 'x86-64' }[program.readUInt16LE(header + 4)] ?? 'other';
}

test("the win32 scenario's packages hold 32-bit programs where the default ones hold 64-bit ones, with manifests to match", async () => {
  const variants = fixtures.variants.win32;
  assert.ok(variants.packages.length > 0, `no win32 packages: ${warnings.join('; ')}`);
  const game = fixtures.games.find((g) => g.id === 'imr');
  const version = game.versions[0].version;
  const cases = [
    // where the package lies, the program in it, the machine it is built for
    [game.versions[0].packages.find((p) => p.name === 'core.zip').file, 'game.exe', 'x86-64'],
    [path.join(variants.dir, 'games', 'imr', version, 'core.zip'), 'game.exe', 'i386'],
    [fixtures.dependencies[0].file, 'setup.exe', 'x86-64'],
    [path.join(variants.dir, 'dependencies', fixtures.dependencies[0].name), 'setup.exe', 'i386'],
  ];
  for (const [file, program, machine] of cases) {
    const bytes = (await run('7zz', ['e', '-so', file, program], { encoding: 'buffer' })).stdout;
    assert.equal(peMachine(Buffer.from(bytes)), machine, file);
  }
  // The variant's manifest names the 32-bit program's checksum.
  const variantGame = (await run('7zz', ['e', '-so', cases[1][0], 'game.exe'], { encoding: 'buffer' })).stdout;
  const manifest = parseManifest(await readFile(path.join(variants.dir, 'games', 'imr', version, 'manifest.xml'), 'utf8'));
  const entry = manifest.files.find((f) => f.name.toLowerCase().endsWith('game.exe'));
  assert.equal(entry.checksum.toLowerCase(), createHash('sha256').update(Buffer.from(variantGame)).digest('hex'));
});
