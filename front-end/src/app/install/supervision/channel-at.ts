import { ApplicationRecord, ChannelRecord } from '../../services/catalogue-records';

/** The game's channel at `index`; an index without a channel is an error of the caller's making. */
export function channelAt(game: ApplicationRecord, index: number): ChannelRecord {
  const channel = Number.isInteger(index) && index >= 0 ? game.channels[index] : undefined;
  if (channel === undefined) {
    throw new Error(`The channel index ${index} in ${game.name} does not exist!`);
  }
  return channel;
}
