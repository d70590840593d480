import { installedServerChannel } from '../../frame/shared/installed-server-channel.pipe';
import { versionLessThan } from '../../frame/shared/version-less-than.pipe';
import { ServerEntry } from '../../services/server-entry';
import { drawerAction, DrawerAction, DrawerConditions } from './server-entries';

/** The drawer's action as the page shows it: with the channel and version check that its markup's pipes give. */
export function shownDrawerAction(entry: ServerEntry, conditions: DrawerConditions): DrawerAction {
  const channel = installedServerChannel(entry);
  const outdated = channel !== undefined && versionLessThan(channel.installedVersion, channel['current-version']);
  return drawerAction(entry, channel, outdated, conditions);
}
