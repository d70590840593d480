import { TestBed } from '@angular/core/testing';
import { firstValueFrom } from 'rxjs';

import { describeCase, escapeOf, expectNoProblems, mutateText, NASTY_TEXTS, randomText, Rng, unclearFailure } from '../../fuzz.testing';
import { ChannelRecord } from '../../services/catalogue-records';
import { PLATFORM } from '../../services/platform';
import { FileVerificationService } from './file-verification.service';
import { CACHE, checksumOf, FakeInstallHost, fixtureGame, ManifestFile, manifestXml, TEMP } from './pipeline-host.fake';

const SEED = 0x0c4e_c5e5;
const CASES = 250;
/** Room for the fixed number of cases on a loaded machine; the count, not the clock, bounds the work. */
const FUZZ_TIME_BUDGET_MS = 120_000;
const VERSION = '1.0.0.0';
const IMPORTED = '/games/old';

const channel: ChannelRecord = { id: 'live', name: 'Live', 'current-version': VERSION, serverchannel: 'live' };
const game = fixtureGame(channel);

const FILES: readonly ManifestFile[] = [
  { name: 'game.exe', package: 'core', checksum: checksumOf('MZ') },
  { name: 'Data/terrain.mix', package: 'data', checksum: checksumOf('terrain') },
  { name: 'readme.txt', package: 'core', checksum: checksumOf('hello') },
  { name: 'Data/readme.txt', package: 'data', checksum: checksumOf('hello data') },
];
const CONTENTS: Record<string, string> = {
  'game.exe': 'MZ',
  'Data/terrain.mix': 'terrain',
  'readme.txt': 'hello',
  'Data/readme.txt': 'hello data',
};

function escapeXmlText(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/"/g, '&quot;');
}

/** The manifest's entries with some names, checksums and packages changed, dropped or repeated. */
function fuzzedFiles(rng: Rng): ManifestFile[] {
  const files = FILES.map((file) => ({ ...file }));
  for (let i = rng.int(4); i > 0; i -= 1) {
    const file = rng.pick(files);
    switch (rng.int(5)) {
      case 0:
        file.name = escapeXmlText(rng.pick(NASTY_TEXTS));
        break;
      case 1:
        delete file.checksum;
        break;
      case 2:
        file.checksum = escapeXmlText(randomText(rng));
        break;
      case 3:
        files.push({ ...file });
        break;
      default:
        file.package = escapeXmlText(randomText(rng));
    }
  }
  return files;
}

describe('checksum checks against fuzzed manifests', () => {
  let host: FakeInstallHost;
  let service: FileVerificationService;
  let checked: string[];

  beforeEach(() => {
    localStorage.clear();
    host = new FakeInstallHost();
    TestBed.configureTestingModule({ providers: [{ provide: PLATFORM, useValue: host.platform }] });
    service = TestBed.inject(FileVerificationService);
    const checksum = host.platform.commands.get('get_file_checksum')!;
    host.platform.commands.set('get_file_checksum', (args) => {
      checked.push(String(args['filePath']));
      return checksum(args);
    });
    for (const [name, text] of Object.entries(CONTENTS)) {
      host.platform.addFile(`${TEMP}/${name}`, text);
      host.platform.addFile(`${IMPORTED}/${name}`, text);
    }
  });

  it(
    `pass, or fail with a clear error, and only ever read files inside their folder (seed ${SEED})`,
    async () => {
      const rng = new Rng(SEED);
      const problems: string[] = [];
      let passed = 0;
      for (let i = 0; i < CASES; i += 1) {
        const files = fuzzedFiles(rng);
        const xml = manifestXml(VERSION, files);
        host.platform.addFile(`${CACHE}/games/fx/${VERSION}/manifest.xml`, rng.chance(0.15) ? mutateText(rng, xml) : xml);
        const imported = rng.chance(0.3);
        const names = Array.from({ length: 1 + rng.int(3) }, () => {
          const name = rng.chance(0.8) ? rng.pick(files).name : rng.pick(NASTY_TEXTS);
          // Unpacking yields bare names; an import checks whole manifest names.
          return imported ? name : name.slice(name.lastIndexOf('/') + 1);
        });
        const packageName = rng.chance(0.5) ? `${rng.pick(['core', 'data', '..', ''])}.zip` : undefined;
        checked = [];
        try {
          await firstValueFrom(service.verifyFiles(names, game, channel, VERSION, imported ? IMPORTED : undefined, packageName), {
            defaultValue: undefined,
          });
          passed += 1;
        } catch (failure) {
          const unclear = unclearFailure(failure);
          if (unclear) problems.push(`#${i} ${unclear} for ${describeCase({ names, files })}`);
        }
        const folder = imported ? IMPORTED : TEMP;
        const outside = checked.filter((path) => escapeOf(path, folder) !== undefined);
        if (outside.length > 0) problems.push(`#${i} read ${describeCase(outside)} for ${describeCase({ names, files })}`);
      }
      expectNoProblems(problems);
      expect(passed).toBeGreaterThan(CASES / 10);
    },
    FUZZ_TIME_BUDGET_MS,
  );
});
