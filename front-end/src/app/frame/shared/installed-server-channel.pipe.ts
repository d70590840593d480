import { Pipe, PipeTransform } from '@angular/core';

import { ChannelRecord, isChannelInstalled } from '../../services/catalogue-records';
import { ServerEntry } from '../../services/server-entry';

/**
 * The installed channel through which a server can be joined: the first
 * channel of the server's game, in catalogue order, that reports the server's
 * channel and has an installed version.
 */
export function installedServerChannel(server: Pick<ServerEntry, 'gameRef' | 'channel'> | null | undefined): ChannelRecord | undefined {
  const wanted = server?.channel;
  if (typeof wanted !== 'string') {
    return undefined;
  }
  return server?.gameRef?.channels.find((channel) => channel.serverchannel === wanted && isChannelInstalled(channel));
}

@Pipe({ name: 'installedServerChannel' })
export class InstalledServerChannelPipe implements PipeTransform {
  transform(server: Pick<ServerEntry, 'gameRef' | 'channel'> | null | undefined): ChannelRecord | undefined {
    return installedServerChannel(server);
  }
}
