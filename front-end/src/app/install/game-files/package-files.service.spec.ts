import { TestBed } from '@angular/core/testing';

import { gameOf } from '../../services/catalogue-records.testing';
import { FakePlatform } from '../../services/platform.fake';
import { setUpGameFiles } from './game-files.testing';
import { PackageFilesService } from './package-files.service';

describe('PackageFilesService', () => {
  let platform: FakePlatform;
  let packageFiles: PackageFilesService;

  beforeEach(() => {
    platform = setUpGameFiles();
    packageFiles = TestBed.inject(PackageFilesService);
  });

  describe('commands and files of an install', () => {
    beforeEach(() => localStorage.setItem('gameInstallBasePath', '/B'));

    it('passes the file path to the checksum command under its name', async () => {
      platform.commands.set('get_file_checksum', (args) => `sum of ${args['filePath']}`);
      expect(await packageFiles.computeFileChecksum('/c/a')).toBe('sum of /c/a');
    });

    it('reads a cached manifest and refuses one that is not XML', async () => {
      platform.addFile('/B/package-cache/games/cvf/1.1/manifest.xml', '<Manifest type="Full" version="1.1"><File name="a"/></Manifest>');
      const manifest = await packageFiles.readManifest(gameOf(), '1.1');
      expect(manifest.documentElement.getAttribute('type')).toBe('Full');
      platform.addFile('/B/package-cache/games/cvf/1.2/manifest.xml', '<Manifest type="Full"');
      await expect(packageFiles.readManifest(gameOf(), '1.2')).rejects.toThrow('1.2');
    });

    it('reads packageinfo.json, splitting the arguments at every blank', async () => {
      platform.addFile(
        '/B/dependencies/vc/packageinfo.json',
        JSON.stringify({ command: 'bin/setup.exe', arguments: '/quiet  /norestart', 'success-codes': [0, 3010] }),
      );
      expect(await packageFiles.readDependencyInfo('/B/dependencies/vc')).toEqual({
        fullPath: '/B/dependencies/vc/bin/setup.exe',
        args: ['/quiet', '', '/norestart'],
        successCodes: [0, 3010],
        executableName: 'bin/setup.exe',
      });
    });

    it.each([
      ['no arguments', { command: 'setup.exe' }, /"arguments"/],
      ['not JSON', '{', /JSON|Expected|Unexpected/],
      ['an installer outside its folder', { command: '../../evil.exe', arguments: '' }, /^Invalid path provided: /],
    ])('refuses a packageinfo.json with %s', async (_case, content, message) => {
      platform.addFile('/B/dependencies/x/packageinfo.json', typeof content === 'string' ? content : JSON.stringify(content));
      await expect(packageFiles.readDependencyInfo('/B/dependencies/x')).rejects.toThrow(message);
    });

    it('answers an empty "arguments" as one empty argument and no success codes', async () => {
      platform.addFile('/B/dependencies/x/packageinfo.json', JSON.stringify({ command: 'x.exe', arguments: '' }));
      const info = await packageFiles.readDependencyInfo('/B/dependencies/x');
      expect(info.args).toEqual(['']);
      expect(info.successCodes).toEqual([]);
    });
  });
});
