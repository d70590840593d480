import { TestBed } from '@angular/core/testing';

import {
  describeCase,
  escapeOf,
  expectNoProblems,
  mutate,
  mutateText,
  NASTY_TEXTS,
  randomText,
  randomValue,
  Rng,
  unclearFailure,
  FUZZ_TIME_BUDGET_MS,
} from '../../fuzz.testing';
import { ChannelRecord } from '../../services/catalogue-records';
import { gameOf } from '../../services/catalogue-records.testing';
import { PLATFORM } from '../../services/platform';
import { FakePlatform } from '../../services/platform.fake';
import { GameConfigService } from './game-config.service';
import { GamePathsFile } from './game-paths-file';
import { GamePathsService } from './game-paths.service';
import { PackageFilesService } from './package-files.service';

const SEED = 0x0b5e_55ed;
const CASES = 300;
const DOCS = '/home/user/Documents';
const DEPENDENCY = '/B/dependencies/tools';
const PATHS_INI = '/B/games/cvf/live/Data/paths.ini';

const game = gameOf();
const channel: ChannelRecord = { id: 'live', name: 'Live', 'current-version': '1.0.0.0' };

const validInfo = { command: 'bin/setup.exe', arguments: '/quiet /norestart', 'success-codes': [0, 3010] };

/** packageinfo.json as an unpacked package could hold it. */
function packageInfoText(rng: Rng): string {
  const roll = rng.int(10);
  if (roll === 0) return mutateText(rng, JSON.stringify(validInfo));
  if (roll === 1) return JSON.stringify(randomValue(rng)) ?? '';
  const info = structuredClone(validInfo) as Record<string, unknown>;
  if (roll <= 4) info['command'] = randomText(rng);
  const mutated = roll === 5 ? info : mutate(rng, info);
  const text = JSON.stringify(mutated) ?? 'null';
  // A key written twice: JSON.parse keeps the last one.
  return roll === 6 ? text.replace(/^\{/, `{"command":${JSON.stringify(rng.pick(NASTY_TEXTS))},`) : text;
}

/** paths.ini as an imported game could bring it. */
function pathsIniText(rng: Rng): string {
  const valid = GamePathsFile.build('cvf', 'live');
  const roll = rng.int(5);
  if (roll === 0) return randomText(rng);
  if (roll === 1) {
    const key = rng.pick(['FileBase', 'FileClient', 'RegBase', 'RegClient']);
    return valid.replace(new RegExp(`^${key}=.*$`, 'm'), `${key}=${rng.pick(NASTY_TEXTS)}`);
  }
  const text = mutateText(rng, valid);
  return rng.chance(0.3) ? text.replaceAll('\n', '\r\n') : text;
}

/** Reads an outside file and answers what is wrong with what it read (undefined where nothing is). */
type Reading = () => Promise<(string | undefined)[]>;

/**
 * Writes CASES texts of an outside file where the readings look, and reads
 * each text with every reading: what it reads must show nothing wrong, and a
 * failure must be a clear one. The first reading must accept more than a
 * tenth of the texts, so that the cases reach past its first checks.
 */
async function expectReadingsSafe(
  rng: Rng,
  nextText: (rng: Rng) => string,
  place: (text: string) => void,
  readings: Reading[],
): Promise<void> {
  const problems: string[] = [];
  let accepted = 0;
  for (let i = 0; i < CASES; i += 1) {
    const text = nextText(rng);
    place(text);
    for (const [index, reading] of readings.entries()) {
      let found: (string | undefined)[];
      try {
        found = await reading();
        if (index === 0) accepted += 1;
      } catch (failure) {
        found = [unclearFailure(failure)];
      }
      for (const problem of found) if (problem) problems.push(`#${i} ${problem} for ${describeCase(text)}`);
    }
  }
  expectNoProblems(problems);
  expect(accepted).toBeGreaterThan(CASES / 10);
}

describe('readers of outside game files under fuzzing', () => {
  let platform: FakePlatform;
  let paths: GamePathsService;
  let gameConfig: GameConfigService;
  let packageFiles: PackageFilesService;

  beforeEach(() => {
    localStorage.clear();
    localStorage.setItem('gameInstallBasePath', '/B');
    platform = new FakePlatform();
    TestBed.configureTestingModule({ providers: [{ provide: PLATFORM, useValue: platform }] });
    paths = TestBed.inject(GamePathsService);
    gameConfig = TestBed.inject(GameConfigService);
    packageFiles = TestBed.inject(PackageFilesService);
  });

  it(
    `packageinfo.json gives an installer inside its package folder or a clear error (seed ${SEED})`,
    async () => {
      await expectReadingsSafe(new Rng(SEED), packageInfoText, (text) => platform.addFile(`${DEPENDENCY}/packageinfo.json`, text), [
        async () => {
          const info = await packageFiles.readDependencyInfo(DEPENDENCY);
          return [
            escapeOf(info.fullPath, DEPENDENCY),
            info.args.every((arg) => typeof arg === 'string') ? undefined : 'arguments not texts',
            info.successCodes.every((code) => Number.isInteger(code)) ? undefined : 'codes not integers',
          ];
        },
      ]);
    },
    FUZZ_TIME_BUDGET_MS,
  );

  it(
    `paths.ini gives a documents folder inside the user's documents and a registry base, or a clear error (seed ${SEED})`,
    async () => {
      await expectReadingsSafe(new Rng(SEED + 1), pathsIniText, (text) => platform.addFile(PATHS_INI, text), [
        async () => [escapeOf(await paths.getDocumentsFolder(game, channel), DOCS)],
        async () => {
          const base = await gameConfig.getRegistryBasePath(game, channel);
          return [typeof base !== 'string' || base === '' || base.includes('\n') ? `registry base ${describeCase(base)}` : undefined];
        },
      ]);
    },
    FUZZ_TIME_BUDGET_MS,
  );

  it(
    `readValue answers one trimmed line for any text and key (seed ${SEED})`,
    () => {
      const rng = new Rng(SEED + 2);
      const problems: string[] = [];
      for (let i = 0; i < CASES * 3; i += 1) {
        const text = rng.chance(0.5) ? pathsIniText(rng) : randomText(rng);
        const key = rng.chance(0.7) ? rng.pick(['FileBase', 'FileClient', 'RegBase', 'RegClient', 'UseOtrFolder']) : randomText(rng);
        const value = GamePathsFile.readValue(text, key);
        if (typeof value !== 'string' || value.includes('\n') || /^[ \t\r]|[ \t\r]$/.test(value)) {
          problems.push(`#${i} ${describeCase(value)} for key ${describeCase(key)} in ${describeCase(text)}`);
        }
      }
      expectNoProblems(problems);
    },
    FUZZ_TIME_BUDGET_MS,
  );
});
