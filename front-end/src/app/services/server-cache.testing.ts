import { ServerRecord } from './server-record';

/** A hub record as a busy hub sends it: live times, full teams and every player. */
export function hubServer(index: number, players = 20): ServerRecord {
  return {
    id: `hub-${index}`,
    game: 'imr',
    channel: 'release',
    address: `127.1.${Math.floor(index / 250)}.${(index % 250) + 1}`,
    port: 7777,
    region: 'Europe',
    status: {
      name: `Iron Meridian Community #${String(index + 1).padStart(5, '0')}`,
      map: 'IM_Harbour',
      numplayers: players,
      maxplayers: 32,
      password: index % 9 === 0,
      started: '2026-01-15T18:00:00Z',
      estimatedEndTime: '2026-01-15T18:30:00Z',
      remaining: '1200',
      teams: [
        { id: 0, name: 'Allies', score: 10, kills: 6, deaths: 2 },
        { id: 1, name: 'Axis', score: 20, kills: 9, deaths: 4 },
      ],
      players: Array.from({ length: players }, (_, i) => ({ nick: `imr-player-${i + 1}`, team: i % 2, score: i * 3, kills: i, deaths: 1 })),
    },
  };
}

export function busyHubList(count: number): ServerRecord[] {
  return Array.from({ length: count }, (_, index) => hubServer(index));
}
