import { ApplicationRecord } from './catalogue-records';
import { ServerRecord, ServerStatus } from './server-record';

/**
 * One listed game server with its catalogue game and channel name attached.
 * Every other field is the server record's as it came. `gameRef` and
 * `channelName` are always present as keys, undefined when the catalogue has
 * no such game or channel.
 */
export interface ServerEntry extends Omit<ServerRecord, 'status'> {
  /** The catalogue game whose `id` equals the server's `game`. */
  gameRef: ApplicationRecord | undefined;
  /** The `name` of the first channel of `gameRef` whose `serverchannel` equals the server's `channel`. */
  channelName: string | undefined;
  /** The server's status with its players sorted by score; only an empty player list when the server had none. */
  status: ServerStatus & { players: NonNullable<ServerStatus['players']> };
}
