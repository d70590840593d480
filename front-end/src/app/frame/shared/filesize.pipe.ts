import { Pipe, PipeTransform } from '@angular/core';

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const;

/**
 * A byte count as a short text with two decimals and a unit of base 1024
 * ("1.50 KB"). A numeric text is read as its number; anything that is not a
 * finite number, and 0, gives "0 B". Counts below one byte stay in bytes and
 * counts of 1024 TB and more stay in terabytes; a negative count is written
 * like its magnitude with a minus sign.
 */
export function formatFileSize(value: unknown): string {
  const bytes = typeof value === 'number' ? value : typeof value === 'string' ? Number(value) : Number.NaN;
  if (!Number.isFinite(bytes) || bytes === 0) {
    return '0 B';
  }
  const magnitude = Math.abs(bytes);
  const index = Math.floor(Math.log(magnitude) / Math.log(1024));
  const unit = Math.min(Math.max(index, 0), UNITS.length - 1);
  return `${(bytes / Math.pow(1024, unit)).toFixed(2)} ${UNITS[unit]}`;
}

@Pipe({ name: 'filesize' })
export class FilesizePipe implements PipeTransform {
  transform(value: number | string | null | undefined): string {
    return formatFileSize(value);
  }
}
