import { ServerPlayer, ServerRecord, ServerTeam } from './server-record';

/** One player of the outside community's server list. */
export interface CommunityPlayer {
  name: string;
  team: string;
  score?: number | string;
}

/** Reads a decimal text the way the outside list writes numbers; `fallback` when it is not one. */
function decimal(text: unknown, fallback: number): number {
  const value = typeof text === 'number' ? Math.trunc(text) : parseInt(String(text ?? ''), 10);
  return Number.isFinite(value) ? value : fallback;
}

/** A port the game and the ping can use, or 0. */
function portNumber(text: unknown): number {
  const port = decimal(text, 0);
  return port >= 0 && port <= 65535 ? port : 0;
}

/**
 * Turns one server of the outside list into a server record. The list names
 * teams only through the players, so the teams are rebuilt from them; a lone
 * team gets a placeholder beside it, and team "0" is always put first.
 */
export function toUnified(record: Partial<CommunityServerRecord>): ServerRecord {
  const players = record.players;
  if (players !== undefined && players !== null && !Array.isArray(players)) {
    throw new Error('The server list names its players in an unknown form');
  }
  if (players?.some((player: unknown) => player === null || typeof player !== 'object')) {
    throw new Error('The server list names a player in an unknown form');
  }

  const teams: ServerTeam[] = [];
  for (const player of players ?? []) {
    if (!teams.some((team) => team.name === player.team)) {
      teams.push({ name: player.team });
    }
  }
  if (teams.length === 1) {
    teams.unshift({ name: '???' });
  }
  if (teams[1]?.name === '0') {
    teams.reverse();
  }

  const unifiedPlayers: ServerPlayer[] = (players ?? []).map((player) => ({
    nick: player.name,
    team: teams.findIndex((team) => team.name === player.team),
    score: player.score as number | undefined,
  }));

  return {
    id: record.hostname as string,
    address: record.ip as string,
    port: portNumber(record.hostport),
    status: {
      name: record.hostname,
      map: record.mapname,
      ...(players ? { numplayers: players.length } : {}),
      maxplayers: decimal(record.maxplayers, 1),
      password: record.password === '1',
      teams,
      players: unifiedPlayers,
    },
  };
}

/** One server of the outside community's public list of base-game servers (numbers as decimal texts). */
export class CommunityServerRecord {
  ip!: string;
  hostport?: string;
  hostname!: string;
  mapname?: string;
  players?: CommunityPlayer[];
  maxplayers?: string;
  /** "1" when the server asks for a password. */
  password?: string;

  toUnified(): ServerRecord {
    return toUnified(this);
  }
}
