import { ChannelRecord } from '../../services/catalogue-records';

/** How an import ended; the first case that applies decides. */
export const ImportResult = {
  /** The game is marked as not serviceable by the launcher. */
  NOT_SERVICEABLE: 0,
  /** Imported while offline: the manifests could not be fetched. */
  OFFLINE: 1,
  /** The folder of the executable cannot be written. */
  FOLDER_NOT_WRITABLE: 2,
  /** No released version matches the folder. */
  VERSION_UNKNOWN: 3,
  /** A released version matches; the channel is recorded at it. */
  VERSION_IDENTIFIED: 4,
} as const;

export type ImportResult = (typeof ImportResult)[keyof typeof ImportResult];

/** The version recorded for an import whose version is not known; such a channel is never updated. */
export const UNKNOWN_VERSION = '0.0.0.0';

/** The picked executable and its channel, or false when no acceptable file was picked. */
export type PickResult = false | { channel: ChannelRecord; path: string };

const IMPORTED = 'The game has been imported successfully.';

const NOTES: Record<ImportResult, string | null> = {
  [ImportResult.VERSION_IDENTIFIED]: null,
  [ImportResult.NOT_SERVICEABLE]: 'NOTE: this game cannot be updated by the launcher. Look for other means to get patches.',
  [ImportResult.OFFLINE]: 'NOTE: this game cannot be updated because it was imported during offline mode. Try to reimport it later.',
  [ImportResult.FOLDER_NOT_WRITABLE]: 'NOTE: this game cannot be updated because it was imported from a folder with restricted access.',
  [ImportResult.VERSION_UNKNOWN]: "NOTE: this game cannot be updated because the game's version could not be identified.",
};

/** What the user is told after an import with this result. */
export function importSuccessMessage(result: ImportResult): string {
  const note = NOTES[result];
  return note === null ? IMPORTED : `${IMPORTED}\n\n${note}`;
}
