import { CommunityServerRecord, toUnified } from './community-server-record';

function community(fields: Partial<CommunityServerRecord>): CommunityServerRecord {
  return Object.assign(new CommunityServerRecord(), {
    ip: '203.0.113.9',
    hostport: '27900',
    hostname: 'Outrider Classic',
    mapname: 'Canyon',
    maxplayers: '32',
    password: '0',
    ...fields,
  });
}

describe('toUnified', () => {
  it('converts a listed server into a server record without game, channel or region', () => {
    const record = community({
      players: [
        { name: 'kes', team: '1', score: 12 },
        { name: 'rho', team: '0', score: 3 },
        { name: 'ada', team: '1', score: 7 },
      ],
      password: '1',
    }).toUnified();

    expect(record).toEqual({
      id: 'Outrider Classic',
      address: '203.0.113.9',
      port: 27900,
      status: {
        name: 'Outrider Classic',
        map: 'Canyon',
        numplayers: 3,
        maxplayers: 32,
        password: true,
        // Team "0" always comes first.
        teams: [{ name: '0' }, { name: '1' }],
        players: [
          { nick: 'kes', team: 1, score: 12 },
          { nick: 'rho', team: 0, score: 3 },
          { nick: 'ada', team: 1, score: 7 },
        ],
      },
    });
    expect(record).not.toHaveProperty('game');
    expect(record).not.toHaveProperty('channel');
    expect(record).not.toHaveProperty('region');
  });

  it.each([
    ['all on team "0"', '0', ['0', '???'], 0],
    ['all on team "1"', '1', ['???', '1'], 1],
    ['all on team "2"', '2', ['???', '2'], 1],
  ])('puts a placeholder team beside a lone team: %s', (_case, team, names, index) => {
    const record = toUnified(
      community({
        players: [
          { name: 'a', team },
          { name: 'b', team },
        ],
      }),
    );
    expect(record.status?.teams?.map((entry) => entry.name)).toEqual(names);
    expect(record.status?.players?.map((player) => player.team)).toEqual([index, index]);
  });

  it('has no teams and no player count when no players are listed', () => {
    const record = toUnified(community({ players: undefined }));
    expect(record.status?.teams).toEqual([]);
    expect(record.status?.players).toEqual([]);
    expect(record.status).not.toHaveProperty('numplayers');
    expect(toUnified(community({ players: [] })).status?.numplayers).toBe(0);
  });

  it.each([
    [{ hostport: '' }, 'port', 0],
    [{ hostport: undefined }, 'port', 0],
    [{ hostport: 'x1' }, 'port', 0],
    [{ hostport: '70000' }, 'port', 0],
    [{ maxplayers: '' }, 'maxplayers', 1],
    [{ maxplayers: undefined }, 'maxplayers', 1],
    [{ maxplayers: '16' }, 'maxplayers', 16],
    [{ password: '0' }, 'password', false],
    [{ password: undefined }, 'password', false],
    [{ password: '1' }, 'password', true],
  ])('reads %j as %s %j', (fields, field, expected) => {
    const record = toUnified(community(fields as Partial<CommunityServerRecord>));
    const value = field === 'port' ? record.port : record.status?.[field as 'maxplayers' | 'password'];
    expect(value).toBe(expected);
  });

  it('refuses players given in a form that is not a list', () => {
    expect(() => toUnified(community({ players: 'many' as never }))).toThrow();
  });
});
