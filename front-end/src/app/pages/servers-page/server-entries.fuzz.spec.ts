import { describeCase, expectNoProblems, mutate, overJson, randomText, Rng, FUZZ_TIME_BUDGET_MS } from '../../fuzz.testing';
import { prepareGame } from '../../services/catalogue.service';
import { ApplicationRecord } from '../../services/catalogue-records';
import { isPlainObject } from '../../services/local-storage';
import { ServerRecord } from '../../services/server-record';
import { buildServerEntries, isImportOnly, isSafeServer, isServerFull } from './server-entries';
import { shownDrawerAction } from './server-entries.testing';
import { excludedAfterChange, filteredServers, serverGames, serverRegions } from './server-filters';

const SEED = 0x0f11_7e25;
const CASES = 300;

const GAMES: ApplicationRecord[] = [
  {
    id: 'imr',
    name: 'Iron Meridian',
    category: 'games',
    type: 'crv-game',
    channels: [
      { id: 'release', name: 'Release', 'current-version': '1.2.0.0', installedVersion: '1.1.0.0' },
      { id: 'beta', name: 'Beta', 'current-version': '1.3.0.0' },
    ],
    'extended-data': [],
    'web-links': [],
    icon: 'data:image/png;base64,AAAA',
  },
  {
    id: 'otr',
    name: 'Outrider',
    category: 'games',
    type: 'crv-game',
    channels: [{ id: 'release', name: 'Release', 'current-version': '2.0.0.0', installedVersion: '2.0.0.0' }],
    'extended-data': [{ name: 'application.isservicable', value: 'false' }],
    'web-links': [],
    icon: 'data:image/png;base64,BBBB',
  },
].map(prepareGame);

const HUB_LIST = [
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
      numplayers: 2,
      maxplayers: 16,
      password: false,
      teams: [{ name: 'A' }, { name: 'B' }],
      players: [
        { nick: 'x', team: 0, score: 3 },
        { nick: 'y', team: 1, score: 9 },
      ],
    },
  },
  {
    id: 'h2',
    game: 'imr',
    channel: 'beta',
    address: '198.51.100.2',
    port: 7778,
    region: 'US',
    status: { name: 'Beta test', numplayers: 16, maxplayers: 16 },
  },
  { id: 'h3', game: 'otr', channel: 'release', address: '198.51.100.3', port: 7779, region: null },
];

/** A hub list as the servers page gets it: any list of plain objects passes the list check. */
function hubRecords(rng: Rng): ServerRecord[] {
  const list = overJson(mutate(rng, HUB_LIST, 1 + rng.int(5)));
  return (Array.isArray(list) ? list : []).filter(isPlainObject) as unknown as ServerRecord[];
}

describe('server browser rows and filters under fuzzed hub records', () => {
  it(
    `build rows, filter choices and drawer actions without failing (seed ${SEED})`,
    () => {
      const rng = new Rng(SEED);
      const problems: string[] = [];
      for (let i = 0; i < CASES; i += 1) {
        const servers = hubRecords(rng);
        const games = rng.chance(0.2) ? [] : GAMES;
        try {
          const entries = buildServerEntries(servers, games);
          for (const entry of entries) {
            if (!Array.isArray(entry.status.players)) problems.push(`#${i} players not a list in ${describeCase(entry)}`);
          }
          const gameOptions = serverGames(entries);
          const regionOptions = serverRegions(entries);
          const search = rng.chance(0.5) ? '' : randomText(rng);
          const excludedGames = excludedAfterChange(gameOptions, rng.chance(0.5) ? [] : gameOptions.slice(1).map((option) => option.id));
          const excludedRegions = excludedAfterChange(regionOptions, [randomText(rng), 'US']);
          const shown = filteredServers(entries, search, excludedGames, excludedRegions);
          if (!shown.every((entry) => entries.includes(entry))) problems.push(`#${i} filtering invented rows`);
          for (const entry of shown) {
            if (isSafeServer(entry)) {
              shownDrawerAction(entry, {
                isInstalling: rng.chance(0.3),
                isOfflineMode: rng.chance(0.3),
                isNicknameSet: rng.chance(0.7),
                isLoginRequired: rng.chance(0.3),
                isServerFull: isServerFull(entry),
              });
            }
            isImportOnly(entry.gameRef);
          }
        } catch (failure) {
          problems.push(`#${i} threw ${String(failure)} for ${describeCase(servers)}`);
        }
      }
      expectNoProblems(problems);
    },
    FUZZ_TIME_BUDGET_MS,
  );

  // The hub sends regions as it likes; a choice must be a text that excluding it can match again.
  it.each([[0], [false], [{}], [['EU']]])('offers no region choice for a region of %j', (region: unknown) => {
    const entries = buildServerEntries([{ ...HUB_LIST[0], region } as unknown as ServerRecord], GAMES);
    expect(serverRegions(entries).filter((option) => typeof option.id !== 'string')).toEqual([]);
  });
});
