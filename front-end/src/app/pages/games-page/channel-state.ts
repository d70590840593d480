import { versionLessThan } from '../../frame/shared/version-less-than.pipe';
import { ApplicationRecord, ChannelRecord, ExtendedDataName, isChannelInstalled } from '../../services/catalogue-records';

/** The version an import whose version was not identified is recorded at. */
const UNIDENTIFIED_VERSION = '0.0.0.0';

export function isInstalled(channel: ChannelRecord): boolean {
  return isChannelInstalled(channel);
}

/**
 * Installed at a known version. Compared as text on purpose: only the
 * "0.0.0.0" of an unidentified import (and nothing sorting before it) falls
 * out, and such an install can be played but not updated or uninstalled.
 */
export function isUpdatable(channel: ChannelRecord): boolean {
  return isInstalled(channel) && channel.installedVersion! > UNIDENTIFIED_VERSION;
}

export function isOutdated(channel: ChannelRecord): boolean {
  return versionLessThan(channel.installedVersion, channel['current-version']);
}

/** An install that "Update" can bring to the channel's current version. */
export function hasUpdate(channel: ChannelRecord): boolean {
  return isUpdatable(channel) && isOutdated(channel);
}

/**
 * The game's colour at an opacity of 204 of 255, or null when the game has
 * none. The value comes from the catalogue and ends up in a style, so only a
 * plain six-digit colour is taken.
 */
export function gameColour(game: ApplicationRecord | null | undefined): string | null {
  const colour = game?.data?.[ExtendedDataName.colour];
  return typeof colour === 'string' && /^#[0-9a-fA-F]{6}$/.test(colour) ? `${colour}cc` : null;
}
