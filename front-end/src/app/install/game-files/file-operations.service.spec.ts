import { TestBed } from '@angular/core/testing';

import { FakePlatform } from '../../services/platform.fake';
import { FileOperationsService } from './file-operations.service';
import { setUpGameFiles } from './game-files.testing';

describe('FileOperationsService', () => {
  let platform: FakePlatform;
  let fileOps: FileOperationsService;

  beforeEach(() => {
    platform = setUpGameFiles();
    fileOps = TestBed.inject(FileOperationsService);
  });

  describe('moving folders', () => {
    beforeEach(() => {
      platform.addFolder('/c', 1);
      platform.addFolder('/d', 2);
    });

    it('renames file by file on one drive, leaving only empty folders at the source', async () => {
      platform.addFile('/c/src/a.txt', 'a');
      platform.addFile('/c/src/sub/b.txt', 'b');
      platform.addFile('/c/dst/a.txt', 'old');
      const seen: string[] = [];
      await fileOps.moveFolder('/c/src', '/c/dst', (name) => seen.push(name));
      expect(seen).toEqual(['a.txt', 'b.txt']);
      expect(platform.allPaths().filter((path) => path.startsWith('/c/'))).toEqual([
        '/c/dst',
        '/c/dst/a.txt',
        '/c/dst/sub',
        '/c/dst/sub/b.txt',
        '/c/src',
        '/c/src/sub',
      ]);
      expect(platform.fileText('/c/dst/a.txt')).toBe('a');
      expect(platform.callsNamed('fs.copy_file')).toHaveLength(0);
    });

    it('copies across drives and leaves every source file in place', async () => {
      platform.addFile('/c/src/a.txt', 'a');
      platform.addFile('/c/src/sub/b.txt', 'b');
      await fileOps.moveFolder('/c/src', '/d/dst');
      expect(platform.fileText('/d/dst/sub/b.txt')).toBe('b');
      expect(platform.fileText('/c/src/sub/b.txt')).toBe('b');
      expect(platform.callsNamed('fs.rename')).toHaveLength(0);
    });

    it('names the folder it cannot read and the file it cannot move', async () => {
      await expect(fileOps.moveFolder('/c/none', '/d/dst')).rejects.toThrowError(
        new Error("Failed to read folder '/c/none': failed to read folder '/c/none': No such file or directory (os error 2)"),
      );
      platform.addFile('/c/src/sub/a.txt', 'a');
      vi.spyOn(platform.fs, 'copyFile').mockRejectedValueOnce('No space left on device (os error 28)');
      await expect(fileOps.moveFolder('/c/src', '/d/dst')).rejects.toThrowError(
        new Error("Failed to move file 'a.txt': No space left on device (os error 28)"),
      );
    });

    it('counts files only', async () => {
      platform.addFile('/c/t/a', '1');
      platform.addFile('/c/t/x/b', '2');
      platform.addFolder('/c/t/empty');
      expect(await fileOps.countFiles('/c/t')).toBe(2);
      await expect(fileOps.countFiles('/c/none')).rejects.toThrow(/^Failed to count files in '\/c\/none': failed to read folder/);
    });
  });

  describe('writability and file sizes', () => {
    it('probes a folder with a file of its own and leaves nothing behind', async () => {
      platform.addFile('/c/x/temp.txt', 'the user’s');
      expect(await fileOps.isFolderWritable('/c/x')).toBe(true);
      await new Promise((resolve) => setTimeout(resolve));
      expect(platform.allPaths().filter((path) => path.startsWith('/c/x/'))).toEqual(['/c/x/temp.txt']);
      expect(platform.fileText('/c/x/temp.txt')).toBe('the user’s');
    });

    it('creates a missing folder, and answers false when the write fails', async () => {
      expect(await fileOps.isFolderWritable('/c/new/folder')).toBe(true);
      expect(platform.allPaths()).toContain('/c/new/folder');
      platform.addFile('/c/file', 'not a folder');
      expect(await fileOps.isFolderWritable('/c/file')).toBe(false);
    });

    it('checks file sizes exactly and fails for a missing file', async () => {
      platform.addFile('/c/f', '12345');
      expect(await fileOps.hasFileSize('/c/f', 5)).toBe(true);
      expect(await fileOps.hasFileSize('/c/f', 4)).toBe(false);
      await expect(fileOps.hasFileSize('/c/none', 0)).rejects.toMatch(/No such file/);
    });
  });

  describe('commands and files of an install', () => {
    beforeEach(() => localStorage.setItem('gameInstallBasePath', '/B'));

    it('passes on the failure of the folder size command', async () => {
      platform.commands.set('get_folder_size', () => {
        throw 'Permission denied (os error 13)';
      });
      await expect(fileOps.measureFolder('/c')).rejects.toBe('Permission denied (os error 13)');
    });
  });
});
