import { ApplicationRecord, ChannelRecord } from '../../services/catalogue-records';
import { ServerEntry } from '../../services/server-entry';
import { InstalledServerChannelPipe, installedServerChannel } from './installed-server-channel.pipe';

function channel(id: string, serverchannel: string, installedVersion?: string): ChannelRecord {
  return { id, name: id, 'current-version': '1.0.0.0', serverchannel, ...(installedVersion === undefined ? {} : { installedVersion }) };
}

function game(channels: ChannelRecord[]): ApplicationRecord {
  return { id: 'rnr', name: 'Renegade', category: 'games', type: 'game', channels, 'extended-data': [], 'web-links': [] };
}

function server(gameRef: ApplicationRecord | undefined, serverChannel: string | undefined): ServerEntry {
  return {
    id: 's1',
    game: 'rnr',
    channel: serverChannel,
    address: '127.0.0.2',
    port: 7777,
    gameRef,
    channelName: undefined,
    status: { players: [] },
  };
}

describe('installedServerChannel', () => {
  const notInstalled = channel('release', 'public');
  const installed = channel('beta', 'public', '1.0.0.0');
  const otherInstalled = channel('dev', 'dev', '2.0.0.0');

  it.each<[string, ServerEntry, ChannelRecord | undefined]>([
    ['the second of two channels of that server channel when only it is installed', server(game([notInstalled, installed, otherInstalled]), 'public'), installed],
    ['the first installed channel in catalogue order', server(game([installed, channel('beta2', 'public', '3.0.0.0')]), 'public'), installed],
    ['nothing when no channel of that server channel is installed', server(game([notInstalled, otherInstalled]), 'public'), undefined],
    ['nothing when the channel names differ in case only', server(game([installed]), 'Public'), undefined],
    ['nothing for a game the catalogue lacks', server(undefined, 'public'), undefined],
    ['nothing for a server without a channel', server(game([{ ...installed, serverchannel: undefined }]), undefined), undefined],
    ['nothing for an empty installed version', server(game([channel('x', 'public', '')]), 'public'), undefined],
  ])('gives %s', (_, entry, expected) => {
    expect(installedServerChannel(entry)).toBe(expected);
    expect(new InstalledServerChannelPipe().transform(entry)).toBe(expected);
  });
});
