import { HttpTestingController } from '@angular/common/http/testing';
import { TestBed } from '@angular/core/testing';

import {
  describeCase,
  expectNoProblems,
  mutate,
  mutateText,
  overJson,
  randomValue,
  Rng,
  unclearFailure,
  FUZZ_TIME_BUDGET_MS,
} from '../fuzz.testing';
import { apiTestingProviders } from './api-testing.testing';
import { toUnified } from './community-server-record';
import { serviceHosts } from './generated/service-hosts';
import { isPlainObject } from './local-storage';
import { ServerRecord } from './server-record';
import { ServersApiService } from './servers-api.service';
import { StoreService } from './store.service';

const SEED = 0x05e2_e25b;
const CASES = 300;

const HUB = `https://${serviceHosts.serverHub}/listings/getAll/v2?statusLevel=2`;
const HUB_MIRROR = `https://${serviceHosts.serverHubMirror}/listings/getAll/v2?statusLevel=2`;
const OUTSIDE = `https://${serviceHosts.publicServerList}/outrider?timeleft=&Time_Remaining=&_players=1`;

const hubList = [
  {
    id: 'h1',
    game: 'imr',
    channel: 'release',
    address: '198.51.100.1',
    port: 7777,
    region: 'Europe',
    status: {
      name: 'Iron Meridian #1',
      map: 'IM_Dunes',
      numplayers: 1,
      maxplayers: 16,
      password: false,
      teams: [{ name: 'A' }],
      players: [{ nick: 'x', team: 0, score: 3 }],
    },
  },
  { id: 'h3', game: 'otr', channel: 'release', address: '198.51.100.3', port: 7779, region: 'US' },
];

const outsideList = [
  {
    ip: '203.0.113.5',
    hostport: '27900',
    hostname: 'Lantern Hollow Test',
    mapname: 'Bog',
    players: [
      { name: 'a', team: '1', score: '4' },
      { name: 'b', team: '0', score: 2 },
    ],
    maxplayers: '24',
    password: '0',
  },
  {
    ip: '198.51.100.2',
    hostport: '7778',
    hostname: 'Frost Standoff Test',
    mapname: 'FSO_Ice',
    players: [],
    maxplayers: '8',
    password: '1',
  },
];

function fuzzedList(rng: Rng, valid: unknown): unknown {
  const roll = rng.int(8);
  if (roll === 0) return mutateText(rng, JSON.stringify(valid));
  if (roll === 1) return overJson(randomValue(rng));
  return overJson(mutate(rng, valid));
}

/** Why a converted record is unusable, or undefined. */
function unifiedProblem(record: ServerRecord): string | undefined {
  if (!Number.isInteger(record.port) || record.port < 0 || record.port > 65535) return `port ${describeCase(record.port)}`;
  const status = record.status;
  if (status === undefined) return 'no status';
  if (!Number.isInteger(status.maxplayers)) return `maxplayers ${describeCase(status.maxplayers)}`;
  if (!Array.isArray(status.teams) || !Array.isArray(status.players)) return 'teams or players not lists';
  const bad = status.players.find(
    (player) => !Number.isInteger(player.team) || player.team < 0 || player.team >= (status.teams?.length ?? 0),
  );
  return bad === undefined ? undefined : `player ${describeCase(bad)} of no team`;
}

describe('server lists under fuzzing', () => {
  let servers: ServersApiService;
  let backend: HttpTestingController;

  beforeEach(async () => {
    localStorage.clear();
    TestBed.configureTestingModule({
      providers: apiTestingProviders(vi.fn()),
    });
    servers = TestBed.inject(ServersApiService);
    backend = TestBed.inject(HttpTestingController);
    await TestBed.inject(StoreService).ready;
  });

  it(
    `the outside community's records convert to usable records or fail clearly (seed ${SEED})`,
    () => {
      const rng = new Rng(SEED);
      const problems: string[] = [];
      let converted = 0;
      for (let i = 0; i < CASES * 2; i += 1) {
        const record = overJson(rng.chance(0.9) ? mutate(rng, rng.pick(outsideList)) : randomValue(rng));
        if (!isPlainObject(record)) continue; // The list check turns these away first.
        try {
          const unified = servers.addExtraServerAttributes(toUnified(record));
          converted += 1;
          const problem = unifiedProblem(unified);
          if (problem) problems.push(`#${i} ${problem} for ${describeCase(record)}`);
        } catch (failure) {
          const unclear = unclearFailure(failure);
          if (unclear) problems.push(`#${i} ${unclear} for ${describeCase(record)}`);
        }
      }
      expectNoProblems(problems);
      expect(converted).toBeGreaterThan(CASES);
    },
    FUZZ_TIME_BUDGET_MS,
  );

  // The minimal record the fuzzing found.
  it(
    'converts a community record with a player of null or fails with a clear error',
    () => {
      let failure: unknown;
      try {
        toUnified({ ...outsideList[0], players: [null] } as never);
      } catch (caught) {
        failure = caught;
      }
      expect(failure === undefined ? undefined : unclearFailure(failure)).toBeUndefined();
    },
    FUZZ_TIME_BUDGET_MS,
  );

  it(
    `every source's reply gives a list of records, never a failure (seed ${SEED})`,
    () => {
      const rng = new Rng(SEED + 1);
      const problems: string[] = [];
      for (let i = 0; i < CASES; i += 1) {
        const hub = fuzzedList(rng, hubList);
        const mirror = rng.chance(0.5) ? fuzzedList(rng, hubList) : undefined;
        const outside = fuzzedList(rng, outsideList);
        const outcome: { value?: ServerRecord[]; error?: unknown; done?: boolean } = {};
        servers.getServers().subscribe({
          next: (value) => (outcome.value = value),
          error: (error: unknown) => (outcome.error = error),
          complete: () => (outcome.done = true),
        });
        backend.expectOne(HUB).flush(hub as never);
        const answers: [string, unknown][] = [
          [HUB_MIRROR, mirror],
          [OUTSIDE, outside],
        ];
        for (const [url, body] of answers) {
          for (const request of backend.match(url)) {
            if (body === undefined) request.flush('down', { status: 503, statusText: 'Service Unavailable' });
            else request.flush(body as never);
          }
        }
        backend.verify();
        if (outcome.error !== undefined) problems.push(`#${i} failed: ${String(outcome.error)}`);
        else if (!outcome.done) problems.push(`#${i} never settled`);
        else if (!Array.isArray(outcome.value) || !outcome.value.every(isPlainObject)) {
          problems.push(`#${i} gave ${describeCase(outcome.value)} for ${describeCase({ hub, mirror, outside })}`);
        }
      }
      expectNoProblems(problems);
    },
    FUZZ_TIME_BUDGET_MS,
  );
});
