import { ApplicationRecord, ChannelRecord } from '../../services/catalogue-records';
import { ServerEntry } from '../../services/server-entry';
import { ServerRecord } from '../../services/server-record';
import { buildServerEntries, DrawerConditions, isSafeServer, nextTask, serverChannelIndex, ServerEntriesBuilder } from './server-entries';
import { shownDrawerAction } from './server-entries.testing';

function channel(id: string, serverchannel: string, extra: Partial<ChannelRecord> = {}): ChannelRecord {
  return { id, name: `${id} channel`, 'current-version': '1.0.0.1', serverchannel, ...extra };
}

function game(id: string, channels: ChannelRecord[], extra: Partial<ApplicationRecord> = {}): ApplicationRecord {
  return { id, name: `Game ${id}`, category: 'games', type: 'crv-game', channels, 'extended-data': [], 'web-links': [], ...extra };
}

function server(id: string, extra: Partial<ServerRecord> = {}): ServerRecord {
  return { id, game: 'alpha', channel: 'main', address: `10.0.0.${id.length}`, port: 16567, region: 'eu', status: { name: id }, ...extra };
}

const alpha = game('alpha', [channel('release', 'main'), channel('preview', 'test'), channel('other', 'main')]);

describe('ServerEntriesBuilder', () => {
  /** A list of `count` servers with player counts that repeat, some of them of no catalogue channel. */
  function list(count: number, prefix = 's'): ServerRecord[] {
    return Array.from({ length: count }, (_, i) =>
      server(`${prefix}${i}`, {
        channel: i % 7 === 3 ? 'nightly' : 'main',
        status: {
          name: `${prefix}${i}`,
          numplayers: (i * 5) % 4,
          players: [
            { nick: 'a', team: 0, score: i % 3 },
            { nick: 'b', team: 1, score: 2 },
          ],
        },
      }),
    );
  }

  /** Turns given to the page, which this test hands back one at a time. */
  function heldTurns(): { yieldToPage: () => Promise<void>; waiting: () => number; release: () => Promise<void> } {
    const turns: (() => void)[] = [];
    return {
      yieldToPage: () => new Promise<void>((resolve) => turns.push(resolve)),
      waiting: () => turns.length,
      release: async () => {
        turns.shift()?.();
        // Let the build run up to its next turn.
        await nextTask();
      },
    };
  }

  it.each([1, 3, 250, 1000])('made in slices of %i, delivers once what buildServerEntries gives, in the same order', async (slice) => {
    const servers = list(600);
    const delivered: ServerEntry[][] = [];
    const builder = new ServerEntriesBuilder((entries) => delivered.push(entries), nextTask, slice);
    builder.start(servers, [alpha]);
    await builder.settled();
    expect(delivered).toEqual([buildServerEntries(servers, [alpha])]);
    expect(builder.isBuilding).toBe(false);
  });

  it('delivers a list that fits in one slice at once; a longer one starts in a task of its own and gives the page a turn between slices', async () => {
    const turns = heldTurns();
    const delivered: ServerEntry[][] = [];
    const builder = new ServerEntriesBuilder((entries) => delivered.push(entries), turns.yieldToPage, 10);

    builder.start(list(10), [alpha]);
    expect(delivered).toHaveLength(1);
    expect(turns.waiting()).toBe(0);

    builder.start(list(25), [alpha]);
    expect(builder.isBuilding).toBe(true);
    expect(turns.waiting()).toBe(1);
    // A turn before each of its three slices.
    for (let turn = 0; turn < 3; turn += 1) {
      expect(delivered).toHaveLength(1);
      await turns.release();
    }
    expect(delivered).toHaveLength(2);
    expect(delivered[1]).toEqual(buildServerEntries(list(25), [alpha]));
    expect(turns.waiting()).toBe(0);
  });

  it('a new list during a build drops the older build at its next slice: only the newest is delivered', async () => {
    const turns = heldTurns();
    const delivered: ServerEntry[][] = [];
    const builder = new ServerEntriesBuilder((entries) => delivered.push(entries), turns.yieldToPage, 10);

    builder.start(list(50, 'old'), [alpha]);
    await turns.release();
    builder.start(list(30, 'new'), [alpha]);
    builder.start(list(30, 'newest'), [alpha]);
    // Two older builds wait for a turn besides the newest.
    expect(turns.waiting()).toBe(3);
    await turns.release();
    await turns.release();
    // The older builds ended at their turn instead of going on.
    expect(turns.waiting()).toBe(1);
    while (turns.waiting() > 0) await turns.release();
    await builder.settled();
    expect(delivered).toEqual([buildServerEntries(list(30, 'newest'), [alpha])]);
  });

  it('a stopped build delivers nothing', async () => {
    const delivered: ServerEntry[][] = [];
    const builder = new ServerEntriesBuilder((entries) => delivered.push(entries), nextTask, 10);
    builder.start(list(100), [alpha]);
    builder.stop();
    await builder.settled();
    expect(delivered).toEqual([]);
    expect(builder.isBuilding).toBe(false);
  });
});

describe('buildServerEntries', () => {
  it('keeps only servers of a catalogue game and channel, with the game and the first matching channel name', () => {
    const entries = buildServerEntries(
      [
        server('known'),
        server('unknown game', { game: 'gamma' }),
        server('unknown channel', { channel: 'nightly' }),
        server('no channel', { channel: undefined }),
        server('second channel', { channel: 'test' }),
      ],
      [alpha],
    );
    expect(entries.map((entry) => [entry.id, entry.gameRef?.id, entry.channelName])).toEqual([
      ['known', 'alpha', 'release channel'],
      ['second channel', 'alpha', 'preview channel'],
    ]);
  });

  it('keeps every server while the catalogue is empty, without a game or channel name', () => {
    const entries = buildServerEntries([server('a'), server('b', { game: 'gamma', channel: 'x' })], []);
    expect(entries.map((entry) => entry.id)).toEqual(['a', 'b']);
    expect(entries.every((entry) => 'gameRef' in entry && entry.gameRef === undefined && entry.channelName === undefined)).toBe(true);
    expect(entries.some(isSafeServer)).toBe(false);
  });

  it('orders servers by player count, keeping the list order between equal counts', () => {
    const entries = buildServerEntries(
      [
        server('twelve-first', { status: { name: 'a', numplayers: 12 } }),
        server('none', { status: { name: 'b' } }),
        server('twelve-second', { status: { name: 'c', numplayers: 12 } }),
        server('no status', { status: undefined }),
        server('thirteen', { status: { name: 'd', numplayers: 13 } }),
      ],
      [alpha],
    );
    expect(entries.map((entry) => entry.id)).toEqual(['thirteen', 'twelve-first', 'twelve-second', 'none', 'no status']);
  });

  it('sorts players by score, highest first, and gives a server without status an empty player list', () => {
    const players = [
      { nick: 'low', team: 0, score: 1 },
      { nick: 'none', team: 1 },
      { nick: 'top-first', team: 1, score: 9 },
      { nick: 'top-second', team: 0, score: 9 },
    ];
    const record = server('s', { status: { name: 's', players } });
    const [entry, bare] = buildServerEntries([record, server('bare', { status: undefined })], [alpha]);
    expect(entry.status.players.map((player) => player.nick)).toEqual(['top-first', 'top-second', 'low', 'none']);
    expect(bare.status).toEqual({ players: [] });
    // The store's record is left as it came.
    expect(record.status?.players?.map((player) => player.nick)).toEqual(['low', 'none', 'top-first', 'top-second']);
    expect(entry.address).toBe(record.address);
  });
});

describe('isSafeServer', () => {
  const [entry] = buildServerEntries([server('s')], [alpha]);
  it.each<[string, ServerEntry, boolean]>([
    ['a complete entry', entry, true],
    ['a top-level null', { ...entry, region: null } as unknown as ServerEntry, false],
    ['a field the record does not carry', (({ region: _r, ...rest }) => rest as ServerEntry)(entry), true],
    ['no catalogue game', { ...entry, gameRef: undefined }, false],
    ['no channel name', { ...entry, channelName: undefined }, false],
    ['a null inside the status', { ...entry, status: { players: [], name: null } } as unknown as ServerEntry, true],
  ])('%s', (_case, candidate, safe) => {
    expect(isSafeServer(candidate)).toBe(safe);
  });
});

describe('serverChannelIndex', () => {
  it('is the position of the first channel serving the server channel', () => {
    expect(serverChannelIndex(alpha, { channel: 'test' })).toBe(1);
    expect(serverChannelIndex(alpha, { channel: 'main' })).toBe(0);
    expect(serverChannelIndex(alpha, { channel: 'nightly' })).toBe(-1);
  });
});

describe('drawerAction', () => {
  const ready: DrawerConditions = {
    isInstalling: false,
    isOfflineMode: false,
    isNicknameSet: true,
    isLoginRequired: false,
    isServerFull: false,
  };
  const importOnly = { data: { 'application.isservicable': 'false' } };

  function entryFor(channels: ChannelRecord[], extra: Partial<ApplicationRecord> = {}): ServerEntry {
    return buildServerEntries([server('s')], [game('alpha', channels, extra)])[0];
  }

  it.each<[string, ServerEntry, Partial<DrawerConditions>, string, boolean, string[]]>([
    ['not installed', entryFor([channel('r', 'main')]), {}, 'Install', false, []],
    [
      'not installed, offline',
      entryFor([channel('r', 'main')]),
      { isOfflineMode: true },
      'Install',
      true,
      ['Cannot install in offline mode'],
    ],
    [
      'not installed, installing',
      entryFor([channel('r', 'main')]),
      { isInstalling: true, isOfflineMode: true },
      'Install',
      true,
      ['A game is being installed already'],
    ],
    ['import-only, offline', entryFor([channel('r', 'main')], importOnly), { isOfflineMode: true }, 'Import', false, []],
    [
      'import-only, installing',
      entryFor([channel('r', 'main')], importOnly),
      { isInstalling: true },
      'Import',
      true,
      ['A game is being installed already'],
    ],
    ['installed, outdated', entryFor([channel('r', 'main', { installedVersion: '1.0.0.0' })]), {}, 'Update', false, []],
    [
      'installed, outdated, installing, no nickname',
      entryFor([channel('r', 'main', { installedVersion: '1.0.0.0' })]),
      { isInstalling: true, isNicknameSet: false },
      'Update',
      true,
      ['A game is being installed already', 'Set your nickname to play'],
    ],
    [
      'installed, outdated, an uninstall running',
      entryFor([channel('r', 'main', { installedVersion: '1.0.0.0' })]),
      { isInstallWorkRunning: true },
      'Update',
      true,
      [],
    ],
    ['not installed, an uninstall running', entryFor([channel('r', 'main')]), { isInstallWorkRunning: true }, 'Install', true, []],
    ['import-only, an uninstall running', entryFor([channel('r', 'main')], importOnly), { isInstallWorkRunning: true }, 'Import', true, []],
    [
      'join: other install work does not matter',
      entryFor([channel('r', 'main', { installedVersion: '1.0.0.1' })]),
      { isInstallWorkRunning: true },
      'Join',
      false,
      [],
    ],
    ['imported at 0.0.0.0', entryFor([channel('r', 'main', { installedVersion: '0.0.0.0' })]), {}, 'Join', false, []],
    ['installed, current', entryFor([channel('r', 'main', { installedVersion: '1.0.0.1' })]), { isOfflineMode: true }, 'Join', false, []],
    [
      'join: nickname before login before full',
      entryFor([channel('r', 'main', { installedVersion: '1.0.0.1' })]),
      { isNicknameSet: false, isLoginRequired: true, isServerFull: true },
      'Join',
      true,
      ['Set your nickname to play'],
    ],
    [
      'join: login required',
      entryFor([channel('r', 'main', { installedVersion: '1.0.0.1' })]),
      { isLoginRequired: true, isServerFull: true },
      'Join',
      true,
      ['Log in to play on this server'],
    ],
    [
      'join: full',
      entryFor([channel('r', 'main', { installedVersion: '1.0.0.1' })]),
      { isServerFull: true },
      'Join',
      true,
      ['Server is full'],
    ],
    [
      'join: installing does not matter',
      entryFor([channel('r', 'main', { installedVersion: '1.0.0.1' })]),
      { isInstalling: true },
      'Join',
      false,
      [],
    ],
  ])('%s', (_case, entry, conditions, kind, disabled, notes) => {
    const action = shownDrawerAction(entry, { ...ready, ...conditions });
    expect(action).toMatchObject({ kind, disabled, notes });
  });

  it('joins through the first installed channel serving the server channel', () => {
    const installed = channel('second', 'main', { installedVersion: '1.0.0.1' });
    const entry = entryFor([channel('first', 'main'), installed]);
    expect(shownDrawerAction(entry, ready).channel).toBe(installed);
  });
});
