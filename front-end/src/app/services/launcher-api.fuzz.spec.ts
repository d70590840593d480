import { HttpTestingController } from '@angular/common/http/testing';
import { TestBed } from '@angular/core/testing';
import { Observable } from 'rxjs';

import { describeCase, expectNoProblems, mutate, mutateText, randomValue, Rng, unclearFailure, FUZZ_TIME_BUDGET_MS } from '../fuzz.testing';
import { apiTestingProviders } from './api-testing.testing';
import { ApplicationRecord } from './catalogue-records';
import { prepareGame } from './catalogue.service';
import { CorvaneApiService } from './corvane-api.service';
import { LauncherApiService } from './launcher-api.service';
import { isPlainObject } from './local-storage';
import { StoreService } from './store.service';

const SEED = 0x5eed_c0de;
const CASES = 300;

const validCatalogue = {
  applications: [
    {
      id: 'imr',
      name: 'Iron Meridian',
      category: 'games',
      type: 'crv-game',
      channels: [
        { id: 'release', name: 'Release', 'current-version': '1.2.0.0' },
        { id: 'testing', name: 'Testing', 'current-version': '1.3.0.0', serverchannel: 'test' },
      ],
      'extended-data': [
        { name: 'serverchannel', value: 'live' },
        { name: 'render-height-limit', value: '1080' },
        { name: 'serverchannel', value: 'live2' },
      ],
      'web-links': [{ name: 'Forum', uri: 'https://example.invalid/forum' }],
    },
    {
      id: 'cvf',
      name: 'Cobalt Vale Front',
      category: 'games',
      type: 'crv-game-cvf',
      channels: [{ id: 'live', name: 'Live', 'current-version': '2.0.0.0' }],
      'extended-data': [],
      'web-links': [],
    },
  ],
};

const validPackages = {
  packages: [
    { name: 'vcredist.7z', category: 'dependencies', subcategory: null, version: null, size: 2048 },
    { name: 'imr-1.2.0.0.7z', category: 'games', subcategory: 'imr', version: '1.2.0.0', size: 4096 },
  ],
};

const validNews = {
  news: [
    {
      'topic-id': '1',
      title: 'Patch',
      blurb: 'Notes',
      uri: 'https://example.invalid/1',
      image: 'https://example.invalid/1.png',
      date: '2026-01-01',
    },
  ],
};

/** A reply body as it could come over the wire: mostly mutated JSON, sometimes raw or cut text. */
function replyBody(rng: Rng, valid: unknown): unknown {
  const roll = rng.int(10);
  if (roll === 0) return mutateText(rng, JSON.stringify(valid));
  if (roll === 1) return randomValue(rng) ?? null;
  const mutated = roll === 2 ? valid : mutate(rng, valid);
  // Over the wire a reply is JSON: no undefined, no NaN.
  const text = JSON.stringify(mutated);
  return text === undefined ? null : (JSON.parse(text) as unknown);
}

interface Outcome<T> {
  done: boolean;
  value?: T;
  error?: unknown;
}

describe('launcher and news API replies under fuzzing', () => {
  let api: LauncherApiService;
  let news: CorvaneApiService;
  let backend: HttpTestingController;

  beforeEach(async () => {
    localStorage.clear();
    TestBed.configureTestingModule({
      providers: apiTestingProviders(vi.fn()),
    });
    api = TestBed.inject(LauncherApiService);
    news = TestBed.inject(CorvaneApiService);
    backend = TestBed.inject(HttpTestingController);
    await TestBed.inject(StoreService).ready;
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
  });

  afterEach(() => {
    vi.restoreAllMocks();
  });

  /** Answers the call's request with `body`; a mirror asked after a failure gets the same body. */
  function answer<T>(call: Observable<T>, body: unknown): Outcome<T> {
    const outcome: Outcome<T> = { done: false };
    call.subscribe({
      next: (value) => (outcome.value = value),
      error: (error: unknown) => {
        outcome.error = error;
        outcome.done = true;
      },
      complete: () => (outcome.done = true),
    });
    for (let round = 0; round < 5 && !outcome.done; round += 1) {
      for (const request of backend.match(() => true)) request.flush(body as never);
    }
    return outcome;
  }

  function problemOf<T>(outcome: Outcome<T>, check: (value: T) => string | undefined): string | undefined {
    if (!outcome.done) return 'never settled';
    if (outcome.error !== undefined) return unclearFailure(outcome.error);
    return check(outcome.value as T);
  }

  it(
    `catalogue replies give games ready for the pages or a clear error (seed ${SEED})`,
    () => {
      const rng = new Rng(SEED);
      const problems: string[] = [];
      for (let i = 0; i < CASES; i += 1) {
        const body = replyBody(rng, validCatalogue);
        const outcome = answer(api.getApplications(), body);
        const problem = problemOf(outcome, (records) => {
          if (!Array.isArray(records)) return 'not a list';
          // The loader prepares every accepted record for the pages at once.
          try {
            for (const record of records as ApplicationRecord[]) {
              const game = prepareGame(record);
              if (!Array.isArray(game.channels) || game.channels.length === 0) return 'a game without channels';
            }
          } catch (failure) {
            return `prepareGame threw ${unclearFailure(failure) ?? (failure as Error).message}`;
          }
          return undefined;
        });
        if (problem) problems.push(`#${i} ${problem} for ${describeCase(body)}`);
      }
      expectNoProblems(problems);
    },
    FUZZ_TIME_BUDGET_MS,
  );

  // Minimal replies the fuzzing found: each passes the catalogue check and then breaks the loader.
  it.each([
    ['"extended-data" that is not a list', { 'extended-data': true }],
    ['an "extended-data" entry of null', { 'extended-data': [null] }],
    ['a channel of null', { channels: [null] }],
  ])('a catalogue game with %s gives a clear error or a usable game', (_case, fields) => {
    const body = { applications: [{ ...validCatalogue.applications[1], ...fields }] };
    const outcome = answer(api.getApplications(), body);
    const problem = problemOf(outcome, (records) => {
      try {
        records.forEach((record) => prepareGame(record));
        return undefined;
      } catch (failure) {
        return `prepareGame threw ${unclearFailure(failure) ?? (failure as Error).message}`;
      }
    });
    expect(problem).toBeUndefined();
  });

  it(
    'a news reply with an item of null gives a list of items or a clear error',
    () => {
      const outcome = answer(news.getNews('launcher-home'), { news: [null, ...validNews.news] });
      expect(problemOf(outcome, (items) => (items.every(isPlainObject) ? undefined : `accepted ${describeCase(items)}`))).toBeUndefined();
    },
    FUZZ_TIME_BUDGET_MS,
  );

  it(
    `package details replies give fully described packages or a clear error (seed ${SEED})`,
    () => {
      const rng = new Rng(SEED + 1);
      const problems: string[] = [];
      for (let i = 0; i < CASES; i += 1) {
        const body = replyBody(rng, validPackages);
        const outcome = answer(api.getPackageDetails([{ name: 'imr-1.2.0.0.7z', category: 'games' }]), body);
        const problem = problemOf(outcome, (packages) => {
          if (!Array.isArray(packages)) return 'not a list';
          const bad = packages.find(
            (item) =>
              typeof item.name !== 'string' ||
              item.name === '' ||
              !(typeof item.size === 'number' && Number.isFinite(item.size) && item.size > 0),
          );
          return bad === undefined ? undefined : `accepted ${describeCase(bad)}`;
        });
        if (problem) problems.push(`#${i} ${problem} for ${describeCase(body)}`);
      }
      expectNoProblems(problems);
    },
    FUZZ_TIME_BUDGET_MS,
  );

  it(
    `news replies give a list or a clear error (seed ${SEED})`,
    () => {
      const rng = new Rng(SEED + 2);
      const problems: string[] = [];
      for (let i = 0; i < CASES; i += 1) {
        const body = replyBody(rng, validNews);
        const outcome = answer(news.getNews('launcher-home'), body);
        // The games page reads every item's fields as it renders.
        const problem = problemOf(outcome, (items) =>
          !Array.isArray(items) ? 'not a list' : items.every(isPlainObject) ? undefined : `accepted items ${describeCase(items)}`,
        );
        if (problem) problems.push(`#${i} ${problem} for ${describeCase(body)}`);
      }
      expectNoProblems(problems);
    },
    FUZZ_TIME_BUDGET_MS,
  );
});
