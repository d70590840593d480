import { TestBed } from '@angular/core/testing';
import { firstValueFrom } from 'rxjs';

import {
  describeCase,
  escapeOf,
  expectNoProblems,
  mutate,
  mutateText,
  randomText,
  Rng,
  unclearFailure,
  FUZZ_TIME_BUDGET_MS,
} from '../../fuzz.testing';
import { GamePathsService } from '../game-files/game-paths.service';
import { FakePackageHost, testChannel, testGame } from '../packages/package-host.fake';
import { ManifestService } from './manifest.service';
import { convertFilesToVersionGroups, convertListToLatestVersionOfFiles, FileList } from './version-manifest';

const SEED = 0x3a11_f00d;
const CASES = 250;

interface FileModel {
  name?: unknown;
  package?: unknown;
  removedsince?: unknown;
  checksum?: unknown;
  patch?: unknown;
}

interface ManifestModel {
  type?: unknown;
  version?: unknown;
  baseVersion?: unknown;
  files?: unknown;
  dependencies?: unknown;
}

/** A valid chain 1.0 (Full) ← 1.1 ← 1.2 (Patches), as the package service holds it. */
const VALID_CHAIN: Record<string, ManifestModel> = {
  '1.0': {
    type: 'Full',
    version: '1.0',
    files: [
      { name: 'game.exe', package: 'core', checksum: 'AA' },
      { name: 'Data/terrain.mix', package: 'data', checksum: 'BB' },
      { name: 'old.txt', package: 'core', checksum: 'CC' },
    ],
    dependencies: ['tools.zip'],
  },
  '1.1': {
    type: 'Patch',
    version: '1.1',
    baseVersion: '1.0',
    files: [
      { name: 'Data/terrain.mix', patch: 'terrain.mix.patch.1.1.0.0', checksum: 'BC' },
      { name: 'old.txt', removedsince: '1.1' },
    ],
    dependencies: ['tools.zip', 'vcredist.zip'],
  },
  '1.2': {
    type: 'Patch',
    version: '1.2',
    baseVersion: '1.1',
    files: [
      { name: 'GAME.EXE', package: 'core-1.2', checksum: 'DD' },
      { name: 'new.txt', package: 'core-1.2', checksum: 'EE' },
    ],
  },
};

function escapeXml(value: unknown): string {
  // A mutated value may be an object whose "toString" key is not a function.
  const text = typeof value === 'object' && value !== null ? JSON.stringify(value) : String(value);
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

function attributes(record: Record<string, unknown>, names: readonly string[]): string {
  return names
    .filter((name) => record[name] !== undefined && record[name] !== null)
    .map((name) => ` ${name}="${escapeXml(record[name])}"`)
    .join('');
}

function toXml(model: unknown): string {
  if (typeof model !== 'object' || model === null) return escapeXml(model);
  const manifest = model as ManifestModel & Record<string, unknown>;
  const files = Array.isArray(manifest.files) ? manifest.files : [];
  const dependencies = Array.isArray(manifest.dependencies) ? manifest.dependencies : [];
  const fileXml = files
    .map((file: unknown) => {
      if (typeof file !== 'object' || file === null) return `<File name="${escapeXml(file)}"/>`;
      const record = file as FileModel & Record<string, unknown>;
      const patch = record.patch === undefined ? '' : `<Patch package="${escapeXml(record.patch)}"/>`;
      return `<File${attributes(record, ['name', 'package', 'removedsince', 'checksum'])}>${patch}</File>`;
    })
    .join('');
  const dependencyXml = dependencies.map((name: unknown) => `<Dependency name="${escapeXml(name)}"/>`).join('');
  return `<?xml version="1.0"?><Manifest${attributes(manifest, ['type', 'version', 'baseVersion'])}>${fileXml}${dependencyXml}</Manifest>`;
}

/** A chain with some manifests mutated as models (attributes) and some as text. */
function mutatedChain(rng: Rng): Record<string, string> {
  const chain: Record<string, string> = {};
  for (const [version, model] of Object.entries(VALID_CHAIN)) {
    const roll = rng.int(6);
    if (roll === 0) continue; // A manifest missing from the package service.
    let mutated: unknown = roll <= 2 ? mutate(rng, model) : model;
    if (roll === 3 && rng.chance(0.5)) {
      // Names and versions that lead elsewhere.
      const copy = structuredClone(model) as ManifestModel;
      const files = (copy.files as FileModel[] | undefined) ?? [];
      if (files.length > 0) rng.pick(files).name = randomText(rng);
      if (rng.chance(0.3)) copy.baseVersion = rng.pick(['1.2', '1.1', '../1.0', version, randomText(rng)]);
      mutated = copy;
    }
    const xml = toXml(mutated);
    if (roll === 5) {
      // Entries buried deep in elements the reader does not know; a few hundred
      // levels, as the test DOM's parser slows steeply with depth.
      const depth = 50 + rng.int(250);
      chain[version] = xml
        .replace(/(<Manifest[^>]*>)/, `$1${'<Group>'.repeat(depth)}`)
        .replace('</Manifest>', `${'</Group>'.repeat(depth)}</Manifest>`);
      continue;
    }
    chain[version] = roll === 4 ? mutateText(rng, xml) : xml;
  }
  return chain;
}

function fileListProblem(list: FileList): string | undefined {
  for (const entry of list.files) {
    if (typeof entry.name !== 'string' || entry.name === '') return `an entry without a name: ${describeCase(entry)}`;
    if (typeof entry.package !== 'string' || entry.package === '') return `an entry without a package: ${describeCase(entry)}`;
  }
  if (new Set(list.dependencies).size !== list.dependencies.length) return 'a dependency listed twice';
  const removedKeys = list.removedFiles.map((name) => name.toLowerCase());
  if (new Set(removedKeys).size !== removedKeys.length) return 'a removed file listed twice';
  const latest = convertListToLatestVersionOfFiles(list.files);
  if (new Set(latest.map((entry) => entry.name.toLowerCase())).size !== latest.length) return 'latest list keeps a name twice';
  const grouped = convertFilesToVersionGroups(list.files).reduce((count, group) => count + group.files.length, 0);
  if (grouped !== list.files.length) return 'version groups lose files';
  return undefined;
}

describe('manifest.xml chains under fuzzing', () => {
  it(
    `fold into a sound file list or fail clearly, and no name leads out of the install folder (seed ${SEED})`,
    async () => {
      const rng = new Rng(SEED);
      const host = new FakePackageHost().configure();
      const game = testGame(testChannel({ 'current-version': '1.2' }));
      const service = TestBed.inject(ManifestService);
      const paths = TestBed.inject(GamePathsService);
      const installFolder = await paths.getInstallFolder(game, game.channels[0]);
      const problems: string[] = [];
      const seen = { lists: 0, failures: 0, refusedNames: 0 };

      for (let i = 0; i < CASES; i += 1) {
        const chain = mutatedChain(rng);
        host.files.clear();
        for (const [version, xml] of Object.entries(chain)) host.serveManifest(game, version, xml);
        const channel = rng.chance(0.2) ? testChannel({ 'current-version': '1.2', installedVersion: '1.0' }) : game.channels[0];
        const downloadsBefore = host.downloads.length;

        let list: FileList | undefined;
        try {
          list = await firstValueFrom(service.prepareFileList(game, channel, '1.2'));
        } catch (failure) {
          seen.failures += 1;
          const unclear = unclearFailure(failure);
          if (unclear) problems.push(`#${i} ${unclear} for ${describeCase(chain)}`);
        }
        // A chain of three manifests never needs more than a handful of downloads.
        if (host.downloads.length - downloadsBefore > 10) problems.push(`#${i} followed a loop for ${describeCase(chain)}`);
        if (list === undefined) continue;
        seen.lists += 1;

        const problem = fileListProblem(list);
        if (problem) problems.push(`#${i} ${problem} for ${describeCase(chain)}`);
        for (const name of [...list.files.map((entry) => entry.name), ...list.removedFiles]) {
          try {
            const path = await paths.getInstallFilePath(game, channel, name);
            const escape = escapeOf(path, installFolder);
            if (escape) problems.push(`#${i} ${escape} for name ${describeCase(name)}`);
          } catch (failure) {
            seen.refusedNames += 1;
            const unclear = unclearFailure(failure);
            if (unclear) problems.push(`#${i} ${unclear} for name ${describeCase(name)}`);
          }
        }
      }
      expectNoProblems(problems);
      // The generator must reach every outcome, or the run proves little.
      expect(seen.lists).toBeGreaterThan(CASES / 10);
      expect(seen.failures).toBeGreaterThan(CASES / 10);
      expect(seen.refusedNames).toBeGreaterThan(0);
    },
    FUZZ_TIME_BUDGET_MS,
  );
});
