import { ApplicationRecord, ChannelRecord } from './catalogue-records';

/** A game of the catalogue without channels, named after its id; `fields` replace any default. */
export function gameOf(id = 'cvf', fields: Partial<ApplicationRecord> = {}): ApplicationRecord {
  return { id, name: id, category: 'games', type: 't', channels: [], 'extended-data': [], 'web-links': [], ...fields };
}

/** The channel "live" at 1.0.0.0, not installed; `fields` replace any default. */
export function channelOf(fields: Partial<ChannelRecord> = {}): ChannelRecord {
  return { id: 'live', name: 'Live', 'current-version': '1.0.0.0', ...fields };
}
