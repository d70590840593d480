import { ApplicationRecord, ChannelRecord } from './catalogue-records';
import { channelOf, gameOf } from './catalogue-records.testing';
import {
  InstalledGameEntry,
  installedEntriesOf,
  isInstalledGameEntryList,
  leftoverGame,
  mergeInstalledGames,
  withChannelInstalled,
} from './installed-games';

function deepFreeze<T>(value: T): T {
  if (typeof value === 'object' && value !== null) {
    Object.values(value).forEach(deepFreeze);
    Object.freeze(value);
  }
  return value;
}

/** A channel named after its id, on its own server channel, at 2.0.0.0. */
function channel(id: string, fields: Partial<ChannelRecord> = {}): ChannelRecord {
  return channelOf({ id, name: `${id} name`, 'current-version': '2.0.0.0', serverchannel: id, ...fields });
}

/** A game named after its id, of the colour #102030. */
function game(id: string, channels: ChannelRecord[], fields: Partial<ApplicationRecord> = {}): ApplicationRecord {
  return gameOf(id, {
    name: `${id} name`,
    type: 'crv-game',
    channels,
    'extended-data': [{ name: 'colour', value: '#102030' }],
    data: { colour: '#102030' },
    ...fields,
  });
}

function entry(gameId: string, channelId: string, extra: Partial<InstalledGameEntry> = {}): InstalledGameEntry {
  return {
    gameId,
    channelId,
    version: '1.0.0.0',
    serverchannel: channelId,
    type: 'crv-game',
    gameName: `${gameId} name`,
    channelName: `${channelId} name`,
    colour: '#abcdef',
    ...extra,
  };
}

function leftoverChannelOf(e: InstalledGameEntry): ChannelRecord {
  return {
    id: e.channelId,
    name: e.channelName as string,
    'current-version': e.version,
    installedVersion: e.version,
    isLeftoverChannel: true,
    serverchannel: e.serverchannel,
    ...(e.path === undefined ? {} : { importPath: e.path }),
  };
}

describe('merging the installed-games record into the catalogue', () => {
  const release = channel('release');
  const testing = channel('testing');
  const imr = game('imr', [release, testing]);
  const sfl = game('sfl', [channel('release')]);
  const icons = { 'gone.ico': 'data:image/x-icon;base64,AAAB' };

  const cases: {
    name: string;
    catalogue: ApplicationRecord[];
    entries: InstalledGameEntry[];
    expected: ApplicationRecord[];
  }[] = [
    {
      name: 'no entries leave the catalogue as it came',
      catalogue: [imr, sfl],
      entries: [],
      expected: [imr, sfl],
    },
    {
      name: 'an entry marks its catalogue channel installed, with the import path',
      catalogue: [imr, sfl],
      entries: [entry('imr', 'testing', { version: '1.5.0.0', path: '/games/imr/game.exe' })],
      expected: [game('imr', [release, { ...testing, installedVersion: '1.5.0.0', importPath: '/games/imr/game.exe' }]), sfl],
    },
    {
      name: 'the first of two entries for one channel wins',
      catalogue: [imr],
      entries: [entry('imr', 'release', { version: '1.1.0.0' }), entry('imr', 'release', { version: '1.2.0.0' })],
      expected: [game('imr', [{ ...release, installedVersion: '1.1.0.0' }, testing])],
    },
    {
      name: 'a channel the catalogue dropped comes back at the end of its game, offering no update',
      catalogue: [imr, sfl],
      entries: [entry('imr', 'beta', { version: '0.9.0.0' })],
      expected: [game('imr', [release, testing, leftoverChannelOf(entry('imr', 'beta', { version: '0.9.0.0' }))]), sfl],
    },
    {
      name: 'a game the catalogue dropped comes back after all catalogue games, with its cached icon',
      catalogue: [imr, sfl],
      entries: [entry('gone', 'release', { path: '/x/gone.exe' })],
      expected: [
        imr,
        sfl,
        {
          id: 'gone',
          name: 'gone name',
          category: 'games',
          type: 'crv-game',
          channels: [leftoverChannelOf(entry('gone', 'release', { path: '/x/gone.exe' }))],
          'extended-data': [],
          'web-links': [],
          icon: 'data:image/x-icon;base64,AAAB',
          data: { colour: '#abcdef' },
        },
      ],
    },
    {
      name: 'two entries of one dropped game give one leftover game with two channels, without an uncached icon',
      catalogue: [sfl],
      entries: [entry('old', 'release'), entry('old', 'testing', { version: '0.0.0.0' })],
      expected: [
        sfl,
        {
          id: 'old',
          name: 'old name',
          category: 'games',
          type: 'crv-game',
          channels: [leftoverChannelOf(entry('old', 'release')), leftoverChannelOf(entry('old', 'testing', { version: '0.0.0.0' }))],
          'extended-data': [],
          'web-links': [],
          data: { colour: '#abcdef' },
        },
      ],
    },
  ];

  it.each(cases)('$name', ({ catalogue, entries, expected }) => {
    const merged = mergeInstalledGames(deepFreeze(catalogue), deepFreeze(entries), icons);
    expect(merged).toStrictEqual(expected);
  });

  it('gives a leftover game neither an account flag nor news', () => {
    const [leftover] = mergeInstalledGames([], [entry('gone', 'release')], {});
    expect(Object.keys(leftover)).not.toContain('isAccountRequired');
    expect(Object.keys(leftover)).not.toContain('news');
  });
});

describe('writing the installed-games record', () => {
  it('lists installed channels in list order, fields in fixed order, absent fields left out', () => {
    const games = [
      game('imr', [
        channel('release', {
          installedVersion: '1.0.0.0',
          importPath: '/g/imr.exe',
          usesOtrFolder: 'true',
          'registry-override': 'Corvane\\IMR',
          'render-height-limit': 1080,
        }),
        channel('testing'),
      ]),
      game('plain', [{ id: 'release', name: 'Release', 'current-version': '3.0.0.0', installedVersion: '3.0.0.0' }], {
        type: 'crv-game-cvf',
        data: {},
      }),
      game('sfl', [channel('release', { installedVersion: '' })]),
    ];

    expect(JSON.stringify(installedEntriesOf(deepFreeze(games)))).toBe(
      '[{"gameId":"imr","channelId":"release","version":"1.0.0.0","serverchannel":"release","type":"crv-game",' +
        '"gameName":"imr name","channelName":"release name","colour":"#102030","path":"/g/imr.exe","usesOtrFolder":"true",' +
        '"registryOverride":"Corvane\\\\IMR","renderHeightLimit":1080},' +
        '{"gameId":"plain","channelId":"release","version":"3.0.0.0","type":"crv-game-cvf","gameName":"plain name",' +
        '"channelName":"Release","colour":""}]',
    );
  });

  it.each([
    ['every field', entry('gone', 'beta', { path: '/g/x.exe', usesOtrFolder: 'true', registryOverride: 'A\\B', renderHeightLimit: '900' })],
    [
      'no optional channel fields',
      { gameId: 'gone', channelId: 'beta', version: '0.0.0.0', type: 't', gameName: 'Gone', channelName: 'Beta', colour: '' },
    ],
  ])('rebuilds a leftover game from an entry with %s and writes the same entry back', (_label, original) => {
    const written = installedEntriesOf([leftoverGame(original, {})]);
    expect(JSON.stringify(written)).toBe(JSON.stringify([original]));
  });
});

describe('recording and forgetting one installed channel', () => {
  const left = (e: InstalledGameEntry) => leftoverChannelOf(e);
  const catalogueGame = game('imr', [channel('release', { installedVersion: '1.0.0.0' }), left(entry('imr', 'beta'))]);
  const leftoverOnly = mergeInstalledGames([], [entry('gone', 'a', { path: '/g/gone.exe' }), entry('gone', 'b')], {})[0];
  const { importPath: _dropped, ...leftoverWithoutPath } = leftoverOnly.channels[0];
  const lonelyLeftover = mergeInstalledGames([], [entry('solo', 'a')], {})[0];

  const cases: {
    name: string;
    args: [string, string, string?, string?];
    expected: ApplicationRecord[];
  }[] = [
    {
      name: 'an install sets the version and path',
      args: ['imr', 'release', '2.0.0.0', '/g/imr.exe'],
      expected: [
        game('imr', [channel('release', { installedVersion: '2.0.0.0', importPath: '/g/imr.exe' }), left(entry('imr', 'beta'))]),
        leftoverOnly,
        lonelyLeftover,
      ],
    },
    {
      name: 'an update without a path drops an earlier import path',
      args: ['gone', 'a', '1.1.0.0'],
      expected: [
        catalogueGame,
        { ...leftoverOnly, channels: [{ ...leftoverWithoutPath, installedVersion: '1.1.0.0' }, leftoverOnly.channels[1]] },
        lonelyLeftover,
      ],
    },
    {
      name: 'uninstalling a catalogue channel keeps it, not installed',
      args: ['imr', 'release'],
      expected: [game('imr', [channel('release'), left(entry('imr', 'beta'))]), leftoverOnly, lonelyLeftover],
    },
    {
      name: 'an empty version counts as no version',
      args: ['imr', 'release', ''],
      expected: [game('imr', [channel('release'), left(entry('imr', 'beta'))]), leftoverOnly, lonelyLeftover],
    },
    {
      name: 'uninstalling a leftover channel drops it and keeps its game',
      args: ['imr', 'beta'],
      expected: [game('imr', [channel('release', { installedVersion: '1.0.0.0' })]), leftoverOnly, lonelyLeftover],
    },
    {
      name: 'uninstalling the last leftover channel of a leftover game removes the game',
      args: ['solo', 'a'],
      expected: [catalogueGame, leftoverOnly],
    },
    {
      name: 'an unknown channel changes nothing',
      args: ['nope', 'a'],
      expected: [catalogueGame, leftoverOnly, lonelyLeftover],
    },
  ];

  it.each(cases)('$name', ({ args, expected }) => {
    const games = deepFreeze([catalogueGame, leftoverOnly, lonelyLeftover]);
    expect(withChannelInstalled(games, ...args)).toStrictEqual(expected);
  });
});

describe('checking a stored installed-games record', () => {
  it.each<[string, unknown, boolean]>([
    ['a list of entries', [entry('a', 'b'), { gameId: 'a', channelId: 'c', version: '1.0.0.0' }], true],
    ['an empty list', [], true],
    ['an object', { gameId: 'a' }, false],
    ['a list with null', [null], false],
    ['an entry without a channel id', [{ gameId: 'a', version: '1.0.0.0' }], false],
    ['an entry with a numeric game id', [{ gameId: 1, channelId: 'b', version: '1.0.0.0' }], false],
    ['an entry without a version', [{ gameId: 'a', channelId: 'b' }], false],
    ['an entry with a path that is not text', [entry('a', 'b', { path: 3 as unknown as string })], false],
    ['an entry with a height limit that is a list', [entry('a', 'b', { renderHeightLimit: [] as unknown as number })], false],
  ])('%s: %s', (_label, value, valid) => {
    expect(isInstalledGameEntryList(value)).toBe(valid);
  });
});
