import { TestBed } from '@angular/core/testing';

import { CorvaneBridge, createPlatform, DownloadEvent, PLATFORM, PLATFORM_ABSENT_TEXT, PlatformEvent } from './platform';
import { FakePlatform } from './platform.fake';

/** A bridge that records every call and answers from a script, as the host would. */
class RecordingBridge implements CorvaneBridge {
  readonly calls: unknown[][] = [];
  readonly handlers = new Map<string, Set<(event: PlatformEvent<unknown>) => void>>();
  answers: Record<string, (args: Record<string, unknown>) => unknown> = {};

  invoke(command: string, args?: unknown): Promise<unknown> {
    this.calls.push(['invoke', command, args]);
    const answer = this.answers[`invoke:${command}`];
    return answer ? Promise.resolve(answer(args as Record<string, unknown>)) : Promise.reject(`command ${command} not found`);
  }

  call(service: string, operation: string, args?: unknown): Promise<unknown> {
    this.calls.push([service, operation, args]);
    const answer = this.answers[`${service}.${operation}`];
    if (!answer) return Promise.resolve(null);
    try {
      return Promise.resolve(answer(args as Record<string, unknown>));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  listen(event: string, handler: (event: PlatformEvent<unknown>) => void): Promise<() => void> {
    this.calls.push(['listen', event]);
    const set = this.handlers.get(event) ?? new Set();
    set.add(handler);
    this.handlers.set(event, set);
    return Promise.resolve(() => set.delete(handler));
  }

  deliver(event: string, payload: unknown): void {
    for (const handler of Array.from(this.handlers.get(event) ?? [])) handler({ event, payload });
  }
}

describe('platform over the bridge', () => {
  it('sends each operation to its service with the host argument names', async () => {
    const bridge = new RecordingBridge();
    bridge.answers = { 'invoke:get_folder_size': () => 0 };
    const platform = createPlatform(bridge);
    const bytes = new Uint8Array([77, 90, 0, 255]);
    const cases: [() => Promise<unknown>, unknown[]][] = [
      [() => platform.path.join('/base', 'games\\cvf'), ['path', 'join', { parts: ['/base', 'games\\cvf'] }]],
      [() => platform.path.dirname('/a/b'), ['path', 'dirname', { path: '/a/b' }]],
      [() => platform.path.appLocalDataDir(), ['path', 'resolve_directory', { directory: 'AppLocalData' }]],
      [() => platform.path.documentDir(), ['path', 'resolve_directory', { directory: 'Document' }]],
      [() => platform.path.userDocumentDir(), ['path', 'resolve_directory', { directory: 'UserDocument' }]],
      [() => platform.path.driveRoots(), ['path', 'drive_roots', {}]],
      [() => platform.fs.exists('/x'), ['fs', 'exists', { path: '/x' }]],
      [() => platform.fs.stat('/x'), ['fs', 'stat', { path: '/x' }]],
      [() => platform.fs.readDir('/x'), ['fs', 'read_dir', { path: '/x' }]],
      [() => platform.fs.readTextFile('/x'), ['fs', 'read_text_file', { path: '/x' }]],
      [() => platform.fs.mkdir('/x'), ['fs', 'mkdir', { path: '/x', recursive: false }]],
      [() => platform.fs.mkdir('/x', { recursive: true }), ['fs', 'mkdir', { path: '/x', recursive: true }]],
      [() => platform.fs.writeFile('/x', 'text'), ['fs', 'write_file', { path: '/x', data: 'text' }]],
      [() => platform.fs.writeFile('/x', bytes), ['fs', 'write_file', { path: '/x', data: [77, 90, 0, 255] }]],
      [() => platform.fs.copyFile('/a', '/b'), ['fs', 'copy_file', { from: '/a', to: '/b' }]],
      [() => platform.fs.rename('/a', '/b'), ['fs', 'rename', { from: '/a', to: '/b' }]],
      [() => platform.fs.remove('/a', { recursive: true }), ['fs', 'remove', { path: '/a', recursive: true }]],
      [
        () => platform.dialog.open({ directory: false, filters: [{ name: 'game.exe', extensions: ['exe'] }] }),
        ['dialog', 'open', { directory: false, filters: [{ name: 'game.exe', extensions: ['exe'] }] }],
      ],
      [() => platform.window.currentMonitor(), ['window', 'current_monitor', {}]],
      [() => platform.shell.execute('cmd', ['/c', 'a & b']), ['shell', 'execute', { program: 'cmd', args: ['/c', 'a & b'] }]],
      [() => platform.shell.spawn('cmd', ['/c']), ['shell', 'spawn', { program: 'cmd', args: ['/c'] }]],
      [() => platform.credential.get(), ['credential', 'get', {}]],
      [() => platform.credential.set('token'), ['credential', 'set', { token: 'token' }]],
      [() => platform.credential.delete(), ['credential', 'delete', {}]],
      [() => platform.invoke('get_folder_size', { path: '/x' }), ['invoke', 'get_folder_size', { path: '/x' }]],
    ];
    for (const [run, expected] of cases) {
      bridge.calls.length = 0;
      await run();
      expect(bridge.calls).toEqual([expected]);
    }
    expect(platform.present).toBe(true);
  });

  it('passes answers through and rejects with the host error text', async () => {
    const bridge = new RecordingBridge();
    bridge.answers = {
      'fs.exists': () => true,
      'credential.get': () => null,
      'fs.read_text_file': () => {
        throw "failed to open file '/x': No such file or directory (os error 2)";
      },
    };
    const platform = createPlatform(bridge);
    await expect(platform.fs.exists('/x')).resolves.toBe(true);
    await expect(platform.credential.get()).resolves.toBeNull();
    await expect(platform.fs.readTextFile('/x')).rejects.toBe("failed to open file '/x': No such file or directory (os error 2)");
  });

  it('opens paths through the open_path command without waiting or failing', async () => {
    const bridge = new RecordingBridge();
    const platform = createPlatform(bridge);
    expect(() => platform.openPath('https://example.invalid/news')).not.toThrow();
    await Promise.resolve();
    expect(bridge.calls).toEqual([['invoke', 'open_path', { path: 'https://example.invalid/news' }]]);
  });

  it('checks for an update and follows its download events until the install answers', async () => {
    const bridge = new RecordingBridge();
    bridge.answers = {
      'updater.check': () => ({ available: true, currentVersion: '0.1.12', version: '0.1.13', id: 7, body: 'notes' }),
      'updater.download_and_install': (args) => {
        const channel = args['event'] as string;
        bridge.deliver(channel, { event: 'Started', data: { contentLength: 4 } });
        bridge.deliver(channel, { event: 'Progress', data: { chunkLength: 4 } });
        bridge.deliver(channel, { event: 'Finished' });
        return null;
      },
    };
    const platform = createPlatform(bridge);
    const offer = await platform.updater.check({ timeout: 8000 });
    expect(bridge.calls).toEqual([['updater', 'check', { timeout: 8000 }]]);
    if (!offer.available) throw new Error('expected an offer');
    expect(offer.version).toBe('0.1.13');
    expect(offer.currentVersion).toBe('0.1.12');
    expect(offer.body).toBe('notes');
    expect(offer.date).toBeUndefined();

    const events: DownloadEvent[] = [];
    await offer.downloadAndInstall((event) => events.push(event));
    expect(events).toEqual([
      { event: 'Started', data: { contentLength: 4 } },
      { event: 'Progress', data: { chunkLength: 4 } },
      { event: 'Finished' },
    ]);
    const install = bridge.calls.find((call) => call[1] === 'download_and_install');
    const channel = (install?.[2] as Record<string, unknown>)['event'] as string;
    expect(install?.[2]).toEqual({ id: 7, event: channel });
    expect(bridge.calls).toContainEqual(['listen', channel]);
    // The listener is gone once the install has answered.
    expect(bridge.handlers.get(channel)?.size).toBe(0);
  });

  it('stops following the download when the install fails', async () => {
    const bridge = new RecordingBridge();
    bridge.answers = {
      'updater.check': () => ({ available: true, currentVersion: '0.1.12', version: '1.0.0', id: 1 }),
      'updater.download_and_install': () => {
        throw 'Signature verification failed: the file does not match its signature';
      },
    };
    const offer = await createPlatform(bridge).updater.check();
    if (!offer.available) throw new Error('expected an offer');
    await expect(offer.downloadAndInstall()).rejects.toBe('Signature verification failed: the file does not match its signature');
    for (const handlers of bridge.handlers.values()) expect(handlers.size).toBe(0);
  });

  it('answers no update when the host offers none', async () => {
    const bridge = new RecordingBridge();
    bridge.answers = { 'updater.check': () => ({ available: false }) };
    await expect(createPlatform(bridge).updater.check()).resolves.toEqual({ available: false });
  });
});

describe('platform in a plain browser', () => {
  it('reports itself absent, rejects every operation and opens paths in a browser window', async () => {
    const opened: unknown[][] = [];
    const platform = createPlatform(undefined, { open: (...args: unknown[]) => (opened.push(args), null) } as Pick<Window, 'open'>);
    expect(platform.present).toBe(false);
    for (const call of [
      () => platform.invoke('get_folder_size', {}),
      () => platform.listen('download-progress', () => undefined),
      () => platform.fs.exists('/x'),
      () => platform.path.appLocalDataDir(),
      () => platform.updater.check(),
      () => platform.credential.get(),
      () => platform.shell.execute('cmd', []),
    ])
      await expect(call()).rejects.toBe(PLATFORM_ABSENT_TEXT);
    platform.openPath('https://example.invalid/forum');
    expect(opened).toEqual([['https://example.invalid/forum', '_blank']]);
  });

  it('is what the PLATFORM token gives when the page has no bridge', () => {
    TestBed.resetTestingModule();
    expect(TestBed.inject(PLATFORM).present).toBe(false);
  });

  it('uses the bridge the host injected', async () => {
    const bridge = new RecordingBridge();
    bridge.answers = { 'path.resolve_directory': () => '/data/com.corvane.launcher' };
    window.__CORVANE_BRIDGE__ = bridge;
    try {
      TestBed.resetTestingModule();
      const platform = TestBed.inject(PLATFORM);
      expect(platform.present).toBe(true);
      await expect(platform.path.appLocalDataDir()).resolves.toBe('/data/com.corvane.launcher');
    } finally {
      delete window.__CORVANE_BRIDGE__;
    }
  });
});

describe('FakePlatform', () => {
  it('keeps files and folders like the host file system does', async () => {
    const fake = new FakePlatform();
    const base = await fake.path.join('/base', 'games\\cvf', 'live');
    expect(base).toBe('/base/games/cvf/live');
    await expect(fake.fs.writeFile(`${base}/game.exe`, 'MZ')).rejects.toBe(
      "failed to create file '/base/games/cvf/live/game.exe': No such file or directory (os error 2)",
    );
    await fake.fs.mkdir(`${base}/Data`, { recursive: true });
    await fake.fs.writeFile(`${base}/game.exe`, new Uint8Array([77, 90]));
    await fake.fs.writeFile(`${base}/Data/paths.ini`, '[paths]\n');
    expect(await fake.fs.readDir(base)).toEqual([
      { name: 'Data', isDirectory: true, isFile: false, isSymlink: false },
      { name: 'game.exe', isDirectory: false, isFile: true, isSymlink: false },
    ]);
    expect((await fake.fs.stat(`${base}/game.exe`)).size).toBe(2);
    await expect(fake.fs.remove(base)).rejects.toContain('Directory not empty');

    await fake.fs.rename(base, '/base/games/cvf/beta');
    expect(fake.fileText('/base/games/cvf/beta/Data/paths.ini')).toBe('[paths]\n');
    expect(await fake.fs.exists(base)).toBe(false);

    fake.addFolder('/mnt/d', 2);
    await expect(fake.fs.rename('/base/games/cvf/beta/game.exe', '/mnt/d/game.exe')).rejects.toContain('os error 18');
    await fake.fs.copyFile('/base/games/cvf/beta/game.exe', '/mnt/d/game.exe');
    expect((await fake.fs.stat('/mnt/d/game.exe')).dev).toBe(2);

    await fake.fs.remove('/base', { recursive: true });
    expect(fake.allPaths()).toEqual(['/mnt', '/mnt/d', '/mnt/d/game.exe']);
  });

  it('delivers emitted events to listeners until they unlisten', async () => {
    const fake = new FakePlatform();
    const seen: unknown[] = [];
    const unlisten = await fake.listen('download-progress', (event) => seen.push(event.payload));
    fake.emit('download-progress', { package: 'a.zip', version: null, progress: 10 });
    unlisten();
    fake.emit('download-progress', { package: 'a.zip', version: null, progress: 20 });
    expect(seen).toEqual([{ package: 'a.zip', version: null, progress: 10 }]);
    expect(fake.listenerCount('download-progress')).toBe(0);
  });

  it('scripts commands, dialogs, the shell, the updater and the credential store', async () => {
    const fake = new FakePlatform();
    fake.commands.set('get_folder_size', () => 42);
    await expect(fake.invoke('get_folder_size', { path: '/x' })).resolves.toBe(42);
    await expect(fake.invoke('ping_server', { ip: '127.0.0.1' })).rejects.toBe('command ping_server not found');

    fake.dialogAnswers.push('/games/game.exe');
    await expect(fake.dialog.open({ directory: false })).resolves.toBe('/games/game.exe');
    await expect(fake.dialog.open({ directory: true })).resolves.toBeNull();

    fake.shellRunner = (_program, args) => ({ code: args.includes('fail') ? 1 : 3010, signal: null, stdout: '', stderr: '' });
    await expect(fake.shell.execute('cmd', ['/c', 'setup.exe'])).resolves.toMatchObject({ code: 3010 });

    expect(await fake.updater.check()).toEqual({ available: false });
    fake.offeredVersion = '0.1.13';
    fake.updateEvents = [{ event: 'Started', data: {} }, { event: 'Finished' }];
    const offer = await fake.updater.check({ timeout: 8000 });
    if (!offer.available) throw new Error('expected an offer');
    const events: DownloadEvent[] = [];
    await offer.downloadAndInstall((event) => events.push(event));
    expect(events).toEqual(fake.updateEvents);
    expect(fake.installedUpdates).toEqual(['0.1.13']);

    await fake.credential.set('token');
    expect(await fake.credential.get()).toBe('token');
    await fake.credential.delete();
    expect(await fake.credential.get()).toBeNull();
    expect(fake.callsNamed('credential.').map((call) => call.args)).toEqual([{}, {}, {}, {}]);

    fake.openPath('/games');
    expect(fake.opened).toEqual(['/games']);
  });
});
