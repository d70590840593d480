import { TestBed } from '@angular/core/testing';

import { setUpGameFiles } from '../install/game-files/game-files.testing';
import { DesktopService } from './desktop.service';
import { FakePlatform } from './platform.fake';

describe('DesktopService', () => {
  let platform: FakePlatform;
  let desktop: DesktopService;

  beforeEach(() => {
    platform = setUpGameFiles();
    desktop = TestBed.inject(DesktopService);
  });

  describe('runCmd', () => {
    const tail = ['&&', 'exit', '%ERRORLEVEL%'];

    it.each([
      [3010, [0, 3010], true],
      [1, [0, 3010], false],
      [null, [0], false],
    ])('waits for exit code %j with success codes %j: isSuccess %s', async (code, successCodes, isSuccess) => {
      platform.shellRunner = () => ({ code, signal: null, stdout: '', stderr: '' });
      expect(await desktop.runCmd(['/c', '/deps/vc/setup.exe'], successCodes)).toEqual({ isSuccess, code: code ?? -1 });
      expect(platform.calls.at(-1)).toEqual({
        name: 'shell.execute',
        args: { program: 'cmd', args: ['/c', '/deps/vc/setup.exe', ...tail] },
      });
    });

    it('only starts the process when there are no success codes', async () => {
      platform.shellRunner = () => ({ code: 1, signal: null, stdout: '', stderr: '' });
      expect(await desktop.runCmd(['/c', 'start', '', '/g/game.exe', '-nick a&b'])).toEqual({ isSuccess: true, code: 0 });
      expect(platform.calls.at(-1)).toEqual({
        name: 'shell.spawn',
        args: { program: 'cmd', args: ['/c', 'start', '^"^"', '/g/game.exe', '^"-nick a^&b^"', ...tail] },
      });
    });

    it('keeps operators in a caller argument literal; only the appended words act', async () => {
      await desktop.runCmd(['/c', 'a&b', 'x|y', '<in>', 'c^d', '50%', 'q"q', ''], [0]);
      const argv = (platform.calls.at(-1)?.args as { args: string[] }).args;
      expect(argv).toEqual(['/c', 'a^&b', 'x^|y', '^<in^>', 'c^^d', '^"50^"%^"^"', 'q\\^"q', '^"^"', ...tail]);
      expect(argv.filter((arg) => arg === '&&')).toHaveLength(1);
    });

    it('fails with the shell error when the process does not start', async () => {
      platform.shellRunner = () => {
        throw 'failed to start cmd: not found';
      };
      await expect(desktop.runCmd(['/c', 'x'], [0])).rejects.toBe('failed to start cmd: not found');
      await expect(desktop.runCmd(['/c', 'x'])).rejects.toBe('failed to start cmd: not found');
    });
  });

  describe('opening and dialogs', () => {
    it.each([
      ['https://example.test/news/1', true],
      ['http://example.test', true],
      ['/home/user/Documents/Corvane', true],
      ['C:\\Games', true],
      ['file:///etc/passwd', false],
      ['javascript:alert(1)', false],
      ['ms-settings:display', false],
    ])('openPath(%j) opens: %s', (address, opened) => {
      vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      desktop.openPath(address);
      expect(platform.opened).toEqual(opened ? [address] : []);
    });

    it('opens an existing folder and refuses a missing one', async () => {
      platform.addFolder('/c/shots');
      await desktop.openExistingFolder('/c/shots');
      await expect(desktop.openExistingFolder('/c/none')).rejects.toThrowError(new Error('Invalid path provided: /c/none'));
      expect(platform.opened).toEqual(['/c/shots']);
    });

    it('answers the chosen path, or the empty text when cancelled', async () => {
      platform.dialogAnswers.push('/c/x/game.exe', null, '/c/folder');
      expect(await desktop.openExecutableDialog()).toBe('/c/x/game.exe');
      expect(await desktop.openFolderDialog()).toBe('');
      expect(await desktop.openFolderDialog()).toBe('/c/folder');
      expect(platform.callsNamed('dialog.open').map((call) => call.args)).toEqual([
        { directory: false, multiple: false, filters: [{ name: 'game.exe', extensions: ['exe'] }] },
        { directory: true, multiple: false },
        { directory: true, multiple: false },
      ]);
    });
  });

  describe('commands and files of an install', () => {
    beforeEach(() => localStorage.setItem('gameInstallBasePath', '/B'));

    it('passes the address to the ping command under its name', async () => {
      platform.commands.set('ping_server', (args) => (args['ip'] === '127.0.0.1' ? 12 : -1));
      expect(await desktop.pingServerAddress('127.0.0.1')).toBe(12);
    });
  });
});
