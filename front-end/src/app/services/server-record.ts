/**
 * A game server as the game-server hub lists it. Records are kept and passed
 * on as the hub sends them; only the fields below are read.
 */
export interface ServerRecord {
  /** The hub's server id; for a converted community record, the server name. */
  id: string;
  /** Game id of an `ApplicationRecord`. */
  game?: string;
  /** Matched against a channel's `serverchannel`. */
  channel?: string;
  address: string;
  port: number;
  /** Absent in converted community records. */
  region?: string;
  /** Absent when the hub has no live state for the server. */
  status?: ServerStatus;
}

export interface ServerStatus {
  name?: string;
  map?: string;
  numplayers?: number;
  maxplayers?: number;
  password?: boolean;
  started?: string;
  estimatedEndTime?: string;
  remaining?: string;
  teams?: ServerTeam[];
  players?: ServerPlayer[];
}

export interface ServerTeam {
  id?: number | string;
  name: string;
  score?: number;
  kills?: number;
  deaths?: number;
}

export interface ServerPlayer {
  nick: string;
  /** Index of the player's team in `teams`. */
  team: number;
  score?: number;
  kills?: number;
  deaths?: number;
}
