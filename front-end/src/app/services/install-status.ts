import { ApplicationRecord, ChannelRecord } from './catalogue-records';

/** Steps of a running install, as the progress views show them. */
export type InstallStep =
  'Initializing' | 'Building package list' | 'Verifying packages' | 'Fetching packages' | 'Installing packages' | 'Finishing install';

/** State of one package of a running install. */
export type InstallPackageState =
  'Pending' | 'Downloading' | 'Downloaded' | 'Installing' | 'Verifying' | 'Installed' | 'Check your install requests (UAC)';

/** One package of a running install. */
export interface InstallPackage {
  /** Index of the entry in the package list. */
  id: number;
  /** Package file name. */
  name: string;
  /** Empty for a dependency package. */
  version: string;
  /** Bytes, from the package details. */
  size: number;
  status: InstallPackageState;
  /** Bytes downloaded so far. */
  downloaded: number;
}

/** The running install; the store holds null while none runs. */
export interface InstallStatus {
  game: ApplicationRecord;
  channel: ChannelRecord;
  status: InstallStep;
  packages: InstallPackage[];
}

/** The version an import is testing. */
export interface ImportStatus {
  game: ApplicationRecord;
  version: string;
  /** 0 to 100. */
  progress: number;
}

/** Progress of moving the install base folder. */
export interface CopyStatus {
  currentFile: string;
  /** 0 to 100. */
  progress: number;
}

/** Why install work is refused while other install work runs: one operation at a time, whichever came first. */
export const INSTALL_WORK_RUNNING = 'An install, import, uninstall or install folder move is running; wait until it has finished.';

/**
 * Why an install, update, import, uninstall or unlink does not start while
 * the record of installed games cannot be written (`why`): refused before
 * any file is fetched or changed, since the work could not be recorded.
 */
export function notStartedWithoutRecord(why: string): string {
  return `Not started: ${why}`;
}
