import { CACHED_SERVERS_BUDGET, storedServerList, storedServerRecord } from './server-cache';
import { busyHubList, hubServer } from './server-cache.testing';
import { ServerRecord } from './server-record';

describe('storedServerRecord', () => {
  it.each([
    {
      what: 'a full hub record keeps what a later start reads, without live times, teams and players',
      record: hubServer(0, 3),
      stored: {
        id: 'hub-0',
        game: 'imr',
        channel: 'release',
        address: '127.1.0.1',
        port: 7777,
        region: 'Europe',
        status: { name: 'Iron Meridian Community #00001', map: 'IM_Harbour', numplayers: 3, maxplayers: 32, password: true },
      },
    },
    {
      what: 'a field the record does not carry stays absent, and one it carries as null stays null',
      record: { id: 'x', address: 'a', port: 1, region: null, status: { name: 'N', maxplayers: null } } as unknown as ServerRecord,
      stored: { id: 'x', address: 'a', port: 1, region: null, status: { name: 'N', maxplayers: null } },
    },
    {
      what: 'a record without status stays without',
      record: { id: 'q', game: 'imr', channel: 'release', address: 'a', port: 1 },
      stored: { id: 'q', game: 'imr', channel: 'release', address: 'a', port: 1 },
    },
    {
      what: 'a status that is no record is kept as it came',
      record: { id: 'q', address: 'a', port: 1, status: null } as unknown as ServerRecord,
      stored: { id: 'q', address: 'a', port: 1, status: null },
    },
  ])('$what', ({ record, stored }) => {
    const copy = storedServerRecord(record);
    expect(copy).toStrictEqual(stored);
    expect(Object.keys(copy)).toEqual(Object.keys(stored));
  });
});

describe('storedServerList', () => {
  it('stores a list that fits whole, in its order', () => {
    const servers = busyHubList(50);
    const { text, kept } = storedServerList(servers);
    expect(kept).toBe(50);
    expect(JSON.parse(text)).toEqual(servers.map(storedServerRecord));
  });

  it.each([1, 2, 100, 999])('cuts a list that does not fit in a budget of %i characters to its first servers', (budget) => {
    const servers = busyHubList(40);
    const { text, kept } = storedServerList(servers, budget);
    expect(text.length).toBeLessThanOrEqual(Math.max(budget, 2));
    expect(JSON.parse(text)).toEqual(servers.slice(0, kept).map(storedServerRecord));
    // One more would not have fitted.
    expect(JSON.stringify(servers.slice(0, kept + 1).map(storedServerRecord)).length).toBeGreaterThan(budget);
  });

  it('keeps thousands of servers of a busy hub within the budget', () => {
    const servers = busyHubList(5000);
    const { text, kept } = storedServerList(servers);
    expect(JSON.stringify(servers).length).toBeGreaterThan(5_000_000);
    expect(text.length).toBeLessThanOrEqual(CACHED_SERVERS_BUDGET);
    expect(kept).toBeGreaterThan(4000);
  });
});
