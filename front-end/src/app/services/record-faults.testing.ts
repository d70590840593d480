import { vi } from 'vitest';

import { StorageKey } from './storage-keys';

/**
 * Makes every write of the installed-games record fail: in local storage as a
 * full quota ('storage'), or its copy on disk as a full disk ('disk').
 * Undo with vi.restoreAllMocks() (storage) or a fresh platform (disk).
 */
export function refuseInstalledRecord(where: string, fs: { writeFile(path: string, data: string | Uint8Array): Promise<void> }): void {
  if (where === 'storage') {
    const setItem = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, key: string, value: string) {
      if (key === StorageKey.installedGames) throw new DOMException('full', 'QuotaExceededError');
      setItem.call(this, key, value);
    });
  } else {
    const writeFile = fs.writeFile;
    fs.writeFile = (path, data) =>
      path.includes('installed-games.json')
        ? Promise.reject(`failed to write file '${path}': No space left on device (os error 28)`)
        : writeFile(path, data);
  }
}
