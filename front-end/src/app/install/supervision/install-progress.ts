import { ApplicationRecord, ExtendedDataName } from '../../services/catalogue-records';
import { InstallPackage, InstallStatus } from '../../services/install-status';

/** Bytes downloaded over all packages. */
export function downloadedBytes(packages: readonly InstallPackage[]): number {
  return packages.reduce((sum, entry) => sum + entry.downloaded, 0);
}

/** Bytes of all packages together. */
export function totalBytes(packages: readonly InstallPackage[]): number {
  return packages.reduce((sum, entry) => sum + entry.size, 0);
}

/** `part` of `whole` in percent; 0 when there is nothing to measure against. */
export function percentOf(part: number, whole: number): number {
  return whole > 0 ? (part / whole) * 100 : 0;
}

export function downloadOverallPercentage(status: InstallStatus): number {
  return percentOf(downloadedBytes(status.packages), totalBytes(status.packages));
}

/** Share of the bytes whose package is installed. */
export function installOverallPercentage(status: InstallStatus): number {
  const installed = status.packages.filter((entry) => entry.status === 'Installed');
  return percentOf(totalBytes(installed), totalBytes(status.packages));
}

/** The download's progress until every byte is there, then the installation's. */
export function progressPercentage(status: InstallStatus): number {
  const download = downloadOverallPercentage(status);
  return download < 100 ? download : installOverallPercentage(status);
}

/**
 * The game's colour at an opacity of 204 of 255, as the install views paint
 * it; the empty text (no colour) unless the catalogue gives a plain
 * six-digit colour, since the value ends up in a style.
 */
export function gameHeaderColour(game: ApplicationRecord): string {
  const colour = game.data?.[ExtendedDataName.colour];
  return typeof colour === 'string' && /^#[0-9a-fA-F]{6}$/.test(colour) ? `${colour}cc` : '';
}
