import { inject, Injectable } from '@angular/core';

import { errorText } from '../../frame/shared/error-text';
import { NativeCommands } from '../../services/native-commands';
import { PLATFORM } from '../../services/platform';
import { getDriveKey, getParentFolder, isWindowsStylePath } from './path-pieces';

/**
 * File and folder operations on any path: creating, writing, removing,
 * measuring, and moving files and trees within a drive or across drives.
 * Knows nothing of games; failures name the file or folder they concern.
 */
@Injectable({ providedIn: 'root' })
export class FileOperationsService {
  private readonly platform = inject(PLATFORM);
  private readonly commands = inject(NativeCommands);

  pathExists(path: string): Promise<boolean> {
    return this.platform.fs.exists(path);
  }

  async ensureFolder(folder: string): Promise<void> {
    if (!(await this.pathExists(folder))) await this.platform.fs.mkdir(folder, { recursive: true });
  }

  async writeFileEnsuringFolder(path: string, data: string | Uint8Array): Promise<void> {
    await this.ensureFolder(getParentFolder(path));
    await this.platform.fs.writeFile(path, data);
  }

  async removePathIfExists(path: string): Promise<void> {
    if (await this.pathExists(path)) await this.platform.fs.remove(path, { recursive: true });
  }

  async hasFileSize(path: string, size: number): Promise<boolean> {
    return (await this.platform.fs.stat(path)).size === size;
  }

  /** Bytes of every file below the folder; 0 when it is not a folder. */
  measureFolder(path: string): Promise<number> {
    return this.commands.run('get_folder_size', { path });
  }

  /** Files in the whole tree; folders are not counted. */
  async countFiles(folder: string): Promise<number> {
    try {
      return await this.countFilesBelow(folder);
    } catch (failure) {
      throw new Error(`Failed to count files in '${folder}': ${errorText(failure)}`);
    }
  }

  /**
   * Whether two folders lie on one drive, so that a rename can move between
   * them: Windows-style paths compare their drives, the host's own paths the
   * device of their nearest existing folder.
   */
  async isSameDrive(first: string, second: string): Promise<boolean> {
    if (isWindowsStylePath(first) && isWindowsStylePath(second)) return getDriveKey(first) === getDriveKey(second);
    const [a, b] = await Promise.all([this.deviceOf(first), this.deviceOf(second)]);
    return a === b;
  }

  /** Renames the file on one drive, copies it across drives (the source then stays); replaces the target. */
  async moveFile(name: string, fromFolder: string, toFolder: string): Promise<void> {
    try {
      const from = await this.platform.path.join(fromFolder, name);
      const to = await this.platform.path.join(toFolder, name);
      if (await this.isSameDrive(fromFolder, toFolder)) {
        await this.platform.fs.rename(from, to);
      } else {
        await this.platform.fs.copyFile(from, to);
      }
    } catch (failure) {
      throw new Error(`Failed to move file '${name}': ${errorText(failure)}`);
    }
  }

  /**
   * Moves the tree's files one at a time, in listing order; folders are
   * created at the destination and left in place at the source, which the
   * caller removes.
   */
  async moveFolder(source: string, destination: string, onFile?: (name: string) => void): Promise<void> {
    let entries;
    try {
      entries = await this.platform.fs.readDir(source);
    } catch (failure) {
      throw new Error(`Failed to read folder '${source}': ${errorText(failure)}`);
    }
    if (!(await this.pathExists(destination))) await this.platform.fs.mkdir(destination);
    for (const entry of entries) {
      if (entry.isDirectory) {
        await this.moveFolder(
          await this.platform.path.join(source, entry.name),
          await this.platform.path.join(destination, entry.name),
          onFile,
        );
      } else {
        onFile?.(entry.name);
        await this.moveFile(entry.name, source, destination);
      }
    }
  }

  /** Probes with a file of a name of its own, so that no file of the user's is overwritten or deleted. */
  async isFolderWritable(folder: string): Promise<boolean> {
    try {
      const probe = await this.platform.path.join(folder, `.corvane-write-test-${randomSuffix()}.tmp`);
      await this.writeFileEnsuringFolder(probe, new Uint8Array());
      this.removePathIfExists(probe).catch(() => undefined);
      return true;
    } catch {
      return false;
    }
  }

  private async countFilesBelow(folder: string): Promise<number> {
    let count = 0;
    for (const entry of await this.platform.fs.readDir(folder)) {
      count += entry.isDirectory ? await this.countFilesBelow(await this.platform.path.join(folder, entry.name)) : 1;
    }
    return count;
  }

  /** The device of the path, or of its nearest existing parent when it does not exist yet. */
  private async deviceOf(path: string): Promise<number> {
    for (let folder = path; ;) {
      try {
        return (await this.platform.fs.stat(folder)).dev;
      } catch (failure) {
        const parent = getParentFolder(folder);
        const next = parent === '' && folder.startsWith('/') && folder !== '/' ? '/' : parent;
        if (next === '' || next === folder) throw failure;
        folder = next;
      }
    }
  }
}

function randomSuffix(): string {
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
}
