import { ApplicationRecord } from '../../services/catalogue-records';
import { channelOf, gameOf } from '../../services/catalogue-records.testing';
import { InstallPackage, InstallStatus } from '../../services/install-status';

/** A game and channel as the install views show them. */
export function viewGame(extra: Partial<ApplicationRecord> = {}): ApplicationRecord {
  return gameOf('fx', {
    name: 'Firestorm',
    type: 'crv-game',
    channels: [channelOf({ 'current-version': '1.3.0.0' }), channelOf({ id: 'beta', name: 'Beta', 'current-version': '1.4.0.0' })],
    data: { colour: '#336699' },
    icon: 'data:image/png;base64,AAAA',
    ...extra,
  });
}

export function pkg(id: number, size: number, downloaded: number, status: InstallPackage['status'] = 'Pending'): InstallPackage {
  return { id, name: `package-${id}.zip`, version: id < 9 ? '1.3.0.0' : '', size, status, downloaded };
}

export function statusWith(packages: InstallPackage[], step: InstallStatus['status'] = 'Fetching packages'): InstallStatus {
  const game = viewGame();
  return { game, channel: game.channels[0], status: step, packages };
}
