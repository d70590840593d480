import { ApplicationRecord, ChannelRecord } from '../../services/catalogue-records';
import { channelOf, gameOf } from '../../services/catalogue-records.testing';
import { ServerEntry } from '../../services/server-entry';
import { InstalledServerChannelPipe, installedServerChannel } from './installed-server-channel.pipe';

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
  const notInstalled = channelOf({ id: 'release', serverchannel: 'public' });
  const installed = channelOf({ id: 'beta', serverchannel: 'public', installedVersion: '1.0.0.0' });
  const otherInstalled = channelOf({ id: 'dev', serverchannel: 'dev', installedVersion: '2.0.0.0' });

  it.each<[string, ServerEntry, ChannelRecord | undefined]>([
    [
      'the second of two channels of that server channel when only it is installed',
      server(gameOf('rnr', { channels: [notInstalled, installed, otherInstalled] }), 'public'),
      installed,
    ],
    [
      'the first installed channel in catalogue order',
      server(
        gameOf('rnr', { channels: [installed, channelOf({ id: 'beta2', serverchannel: 'public', installedVersion: '3.0.0.0' })] }),
        'public',
      ),
      installed,
    ],
    [
      'nothing when no channel of that server channel is installed',
      server(gameOf('rnr', { channels: [notInstalled, otherInstalled] }), 'public'),
      undefined,
    ],
    ['nothing when the channel names differ in case only', server(gameOf('rnr', { channels: [installed] }), 'Public'), undefined],
    ['nothing for a game the catalogue lacks', server(undefined, 'public'), undefined],
    [
      'nothing for a server without a channel',
      server(gameOf('rnr', { channels: [{ ...installed, serverchannel: undefined }] }), undefined),
      undefined,
    ],
    [
      'nothing for an empty installed version',
      server(gameOf('rnr', { channels: [channelOf({ id: 'x', serverchannel: 'public', installedVersion: '' })] }), 'public'),
      undefined,
    ],
  ])('gives %s', (_, entry, expected) => {
    expect(installedServerChannel(entry)).toBe(expected);
    expect(new InstalledServerChannelPipe().transform(entry)).toBe(expected);
  });
});
