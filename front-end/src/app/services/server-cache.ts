import { ServerRecord, ServerStatus } from './server-record';

/**
 * The copy of the hub's last server list that is kept in local storage for
 * the next start, where it is the list of last resort and tells the games and
 * channels of servers found on the outside list.
 *
 * Local storage is small (WebKit allows a site 5 MB in all) and shared with
 * the catalogue, the icons, the installed games and the settings, while a
 * busy hub lists thousands of servers with every player: written whole, such
 * a list is refused, or takes the room the other values need. So the copy
 * holds what a later start reads of a server (its id, game, channel, address,
 * port, region, name, map, counts and password flag) but not its teams and
 * players, which are out of date by then anyway; and it is cut to the first
 * servers of the list that fit in `CACHED_SERVERS_BUDGET`.
 */

/** Characters the stored copy may take: at most 2 MB even where the storage keeps two bytes a character. */
export const CACHED_SERVERS_BUDGET = 1_000_000;

const KEPT_FIELDS = ['id', 'game', 'channel', 'address', 'port', 'region'] as const;
const KEPT_STATUS_FIELDS = ['name', 'map', 'numplayers', 'maxplayers', 'password'] as const;

/** The fields of `source` named in `fields` that it carries, as they are (a null stays null). */
function picked<T extends object>(source: T, fields: readonly (keyof T)[]): Partial<T> {
  const copy: Partial<T> = {};
  for (const field of fields) {
    if (Object.prototype.hasOwnProperty.call(source, field)) copy[field] = source[field];
  }
  return copy;
}

/** What a later start reads of one server. */
export function storedServerRecord(server: ServerRecord): ServerRecord {
  const record = picked(server, KEPT_FIELDS) as ServerRecord;
  const status: unknown = server.status;
  if (typeof status === 'object' && status !== null) {
    record.status = picked(status as ServerStatus, KEPT_STATUS_FIELDS);
  } else if (status !== undefined) {
    record.status = status as ServerStatus;
  }
  return record;
}

/** The stored copy as JSON text, and how many of the servers it holds (the first ones). */
export function storedServerList(servers: readonly ServerRecord[], budget = CACHED_SERVERS_BUDGET): { text: string; kept: number } {
  // One pass: each server's text is made once, and making stops at the first that does not fit.
  // "[" + the records joined by "," + "]"
  let length = 2;
  const parts: string[] = [];
  for (const server of servers) {
    const part = JSON.stringify(storedServerRecord(server));
    const grown = length + part.length + (parts.length > 0 ? 1 : 0);
    if (grown > budget) break;
    parts.push(part);
    length = grown;
  }
  return { text: `[${parts.join(',')}]`, kept: parts.length };
}
