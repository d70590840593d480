import type { MockInstance } from 'vitest';
import { signal } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { of, Subject, throwError } from 'rxjs';

import { ApplicationRecord, ChannelRecord } from '../services/catalogue-records';
import { channelOf, gameOf } from '../services/catalogue-records.testing';
import { CatalogueService } from '../services/catalogue.service';
import { DesktopService } from '../services/desktop.service';
import { DialogService } from '../services/dialogs/dialog.service';
import { MessageDialog } from '../services/dialogs/message-dialog';
import { PLATFORM } from '../services/platform';
import { FakePlatform } from '../services/platform.fake';
import { ServerRecord } from '../services/server-record';
import { StoreService } from '../services/store.service';
import { CvfStore } from './cvf-store';
import { toWindowsPath } from '../install/game-files/world-names';
import { buildGameArguments, GameSelection, GameService } from './game.service';
import { CVF_JOIN_PASSWORD } from './join-settings';
import { PasswordDialogComponent } from './password-dialog/password-dialog';

const BASE = '/B';
const DOCS = '/home/user/Documents';

const rtsGame = (fields: Partial<ApplicationRecord> = {}) => gameOf('rts', { name: 'RTS', type: 'crv-game', ...fields });

const cvfGame = (fields: Partial<ApplicationRecord> = {}) =>
  rtsGame({ id: 'cvf', type: 'crv-game-cvf', isAccountRequired: true, ...fields });

const installedChannel = (fields: Partial<ChannelRecord> = {}) =>
  channelOf({ installedVersion: '1.0.0.0', serverchannel: 'live', ...fields });

function serverOf(
  id: string,
  fields: Partial<ServerRecord> = {},
  status: ServerRecord['status'] = { numplayers: 1, maxplayers: 16 },
): ServerRecord {
  return { id, game: 'rts', channel: 'live', address: `127.0.0.${id}`, port: 7000, status, ...fields };
}

let platform: FakePlatform;
let service: GameService;
let store: StoreService;
let desktop: DesktopService;
let runCmd: MockInstance<DesktopService['runCmd']>;
let renderDistance: ReturnType<typeof signal<number>>;
let servers: Subject<ServerRecord[]> | ServerRecord[];
let dialogs: { open: ReturnType<typeof vi.fn> };
/** What the next password dialog closes with. */
let passwordAnswer: string | undefined;

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('gameInstallBasePath', BASE);
  platform = new FakePlatform();
  renderDistance = signal(750);
  servers = [];
  passwordAnswer = undefined;
  dialogs = {
    open: vi.fn((component: unknown) => ({
      afterClosed: () => of(component === PasswordDialogComponent ? passwordAnswer : ''),
    })),
  };
  TestBed.configureTestingModule({
    providers: [
      { provide: PLATFORM, useValue: platform },
      { provide: CvfStore, useValue: { cvfRenderdistance: renderDistance.asReadonly() } },
      { provide: DialogService, useValue: dialogs },
      {
        provide: CatalogueService,
        useValue: { loadServers: () => (Array.isArray(servers) ? of(servers) : servers) },
      },
    ],
  });
  desktop = TestBed.inject(DesktopService);
  runCmd = vi.spyOn(desktop, 'runCmd');
  store = TestBed.inject(StoreService);
  service = TestBed.inject(GameService);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => vi.restoreAllMocks());

/** Puts executables into the channel's game folder. */
function install(game: ApplicationRecord, names: string[], channel = installedChannel()): void {
  platform.addFolder(`${BASE}/games/${game.id}/${channel.id}`);
  for (const name of names) platform.addFile(`${BASE}/games/${game.id}/${channel.id}/${name}`, 'MZ');
}

/** The executable and game arguments of each start, as the command interpreter's start command got them. */
function starts(): { exe: string; args: string[] }[] {
  return runCmd.mock.calls.map(([cmdArgs, successCodes]) => {
    expect(successCodes).toBeUndefined();
    expect(cmdArgs.slice(0, 3)).toEqual(['/c', 'start', '']);
    return { exe: cmdArgs[3], args: cmdArgs.slice(4) };
  });
}

function messages(): { title: string; message: string }[] {
  return dialogs.open.mock.calls
    .filter(([component]) => component === MessageDialog)
    .map(([, config]) => (config as { data: { title: string; message: string } }).data);
}

function passwordDialogs(): unknown[] {
  return dialogs.open.mock.calls.filter(([component]) => component === PasswordDialogComponent).map(([, config]) => config);
}

describe('command line', () => {
  it.each([
    ['a start alone', [], ['-launcher']],
    ['a join', ['127.0.0.5', 7000, 'Ann'], ['-launcher', '+connect', '127.0.0.5:7000', '+netplayername', 'Ann']],
    [
      'a passworded join',
      ['127.0.0.5', 7000, 'Ann', 'pw'],
      ['-launcher', '+connect', '127.0.0.5:7000', '+netplayername', 'Ann', '+password', 'pw'],
    ],
    ['port 0', ['127.0.0.5', 0, 'Ann', 'pw'], ['-launcher', '+password', 'pw']],
    ['no address', ['', 7000, 'Ann'], ['-launcher']],
    ['no player name', ['127.0.0.5', 7000, ''], ['-launcher']],
    ['an empty password', ['127.0.0.5', 7000, 'Ann', ''], ['-launcher', '+connect', '127.0.0.5:7000', '+netplayername', 'Ann']],
  ] as const)('%s', (_, values, expected) => {
    const [address, port, name, password] = values as unknown as [string?, number?, string?, string?];
    expect(buildGameArguments(address, port, name, password)).toEqual(expected);
  });

  it('hands the host path to Wine through drive Z:', () => {
    expect(toWindowsPath('/B/games/rts/live/game.exe')).toBe('Z:\\B\\games\\rts\\live\\game.exe');
    expect(toWindowsPath('C:\\Games\\game.exe')).toBe('C:\\Games\\game.exe');
  });

  it('starts the interpreter without waiting for it and logs only that it did', async () => {
    await service.runGame('/B/g.exe', '127.0.0.5', 7000, 'Ann', 'secret');
    expect(platform.callsNamed('shell.').map((call) => call.name)).toEqual(['shell.spawn']);
    expect((platform.callsNamed('shell.spawn')[0].args as { program: string }).program).toBe('cmd');
    expect(console.log).toHaveBeenCalledWith('Game launched successfully using cmd');
    expect(JSON.stringify(vi.mocked(console.log).mock.calls)).not.toContain('secret');
  });

  it('logs a failed start without the arguments and shows nothing', async () => {
    runCmd.mockRejectedValueOnce('cmd could not be started');
    await service.runGame('/B/g.exe', '127.0.0.5', 7000, 'Ann', 'secret');
    expect(console.error).toHaveBeenCalledWith('Error while launching the game:', 'cmd could not be started');
    expect(JSON.stringify(vi.mocked(console.error).mock.calls)).not.toContain('secret');
    expect(dialogs.open).not.toHaveBeenCalled();
  });
});

describe('startGame', () => {
  it.each([
    ['the stored render distance', ['game300.exe', 'game750.exe', 'game1000.exe'], 750, 'game750.exe'],
    ['the only executable', ['Game.exe'], 500, 'Game.exe'],
    ['the numbered one also beside game.exe', ['game.exe', 'game750.exe'], 750, 'game750.exe'],
    ['game.exe for render distance 0', ['game.exe', 'game750.exe'], 0, 'game.exe'],
    ['a numbered name whatever its case', ['Game300.exe', 'Game750.exe'], 750, 'Game750.exe'],
    ['game.exe when no name matches', ['game.exe.bak', 'GAME.EXE', 'game.exe'], 750, 'game.exe'],
  ])('starts %s of the account game', async (_, names, distance, expected) => {
    const game = cvfGame();
    install(game, names);
    renderDistance.set(distance);
    await service.startGame(game, installedChannel());
    expect(starts()).toEqual([{ exe: `Z:\\B\\games\\cvf\\live\\${expected}`, args: ['-launcher'] }]);
  });

  it('fails when no executable has the stored render distance', async () => {
    const game = cvfGame();
    install(game, ['game300.exe', 'game750.exe', 'game1000.exe']);
    renderDistance.set(500);
    await service.startGame(game, installedChannel());
    expect(runCmd).not.toHaveBeenCalled();
    expect(messages()).toEqual([{ title: 'Failed to start the game', message: 'The game executable could not be found.' }]);
  });

  it('starts game.exe of other games, never a numbered one', async () => {
    const game = rtsGame();
    install(game, ['game750.exe']);
    await service.startGame(game, installedChannel());
    expect(messages()).toEqual([{ title: 'Failed to start the game', message: 'The game executable could not be found.' }]);
    install(game, ['game.exe']);
    await service.startGame(game, installedChannel());
    expect(starts()).toEqual([{ exe: 'Z:\\B\\games\\rts\\live\\game.exe', args: ['-launcher'] }]);
  });

  it('starts the picked executable of an imported channel, whatever the render distance', async () => {
    const game = cvfGame();
    platform.addFile('/srv/Old Game/game300.exe', 'MZ');
    platform.addFile('/srv/Old Game/game1000.exe', 'MZ');
    await service.startGame(game, installedChannel({ importPath: '/srv/Old Game/game300.exe' }));
    expect(starts()).toEqual([{ exe: 'Z:\\srv\\Old Game\\game300.exe', args: ['-launcher'] }]);
  });

  it('fails without an install folder', async () => {
    await service.startGame(cvfGame(), installedChannel());
    expect(runCmd).not.toHaveBeenCalled();
    expect(messages().map((m) => m.title)).toEqual(['Failed to start the game']);
  });
});

describe('joinServer', () => {
  beforeEach(() => {
    store.setUsername('account-name');
    store.setNickname('nick-name');
  });

  it.each([
    ['the account name for an account game', cvfGame(), 'account-name'],
    ['the nickname for other games', rtsGame(), 'nick-name'],
    ['the nickname for an account-type game the catalogue no longer offers', cvfGame({ isAccountRequired: undefined }), 'nick-name'],
  ])('joins with %s', async (_, game, name) => {
    install(game, ['game.exe']);
    await service.joinServer(game, installedChannel(), '127.0.0.9', 7000, false);
    expect(starts()[0].args).toEqual(['-launcher', '+connect', '127.0.0.9:7000', '+netplayername', name]);
    expect(passwordDialogs()).toEqual([]);
  });

  it('joins a passworded server of the account type with the join password, without asking', async () => {
    for (const game of [cvfGame(), cvfGame({ isAccountRequired: undefined })]) {
      install(game, ['game.exe']);
      await service.joinServer(game, installedChannel(), '127.0.0.9', 7000, true);
    }
    expect(CVF_JOIN_PASSWORD).toMatch(/^[a-z]{7}$/);
    expect(starts().map((start) => start.args.slice(-2))).toEqual([
      ['+password', CVF_JOIN_PASSWORD],
      ['+password', CVF_JOIN_PASSWORD],
    ]);
    expect(passwordDialogs()).toEqual([]);
  });

  it('asks for the password of another game and passes every value literally', async () => {
    const game = rtsGame();
    install(game, ['game.exe']);
    store.setNickname('a b"c&d%e^f');
    passwordAnswer = 'p w"&|<>^%PATH%!';
    await service.joinServer(game, installedChannel(), '127.0.0.9', 7000, true);
    expect(passwordDialogs()).toEqual([{ data: 'This server requires a password.' }]);
    expect(starts()[0].args).toEqual([
      '-launcher',
      '+connect',
      '127.0.0.9:7000',
      '+netplayername',
      'a b"c&d%e^f',
      '+password',
      'p w"&|<>^%PATH%!',
    ]);
  });

  it('starts nothing and shows nothing when the password dialog is closed without one', async () => {
    const game = rtsGame();
    install(game, ['game.exe']);
    await service.joinServer(game, installedChannel(), '127.0.0.9', 7000, true);
    expect(passwordDialogs()).toHaveLength(1);
    expect(runCmd).not.toHaveBeenCalled();
    expect(messages()).toEqual([]);
  });

  it('does not ask for a password when there is no executable', async () => {
    await service.joinServer(rtsGame(), installedChannel(), '127.0.0.9', 7000, true);
    expect(passwordDialogs()).toEqual([]);
    expect(messages().map((m) => m.title)).toEqual(['Failed to start the game']);
  });

  it('starts without joining when the port is 0', async () => {
    const game = rtsGame();
    install(game, ['game.exe']);
    await service.joinServer(game, installedChannel(), '127.0.0.9', 0, false);
    expect(starts()[0].args).toEqual(['-launcher']);
  });
});

describe('compareServersByPlayers', () => {
  it('puts the fuller server first and counts a missing status or count as 0', () => {
    const full = serverOf('1', {}, { numplayers: 5 });
    const empty = serverOf('2', {}, {});
    const none = serverOf('3', { status: undefined });
    expect(service.compareServersByPlayers(full, empty)).toBe(-1);
    expect(service.compareServersByPlayers(empty, full)).toBe(1);
    expect(service.compareServersByPlayers(empty, none)).toBe(1);
    expect(service.compareServersByPlayers(none, empty)).toBe(1);
  });
});

describe('playOnline', () => {
  const game = rtsGame();
  const channel = installedChannel();
  let selection: GameSelection | undefined;
  const current = () => selection;

  beforeEach(() => {
    install(game, ['game.exe']);
    store.setNickname('Ann');
    selection = { game, channel };
  });

  function joined(): string[] {
    return starts().map((start) => start.args[2]);
  }

  function noJoinableServers() {
    return {
      title: 'No joinable servers',
      message: 'There are no game servers available at this time, or all servers are full.\nPlease try again later.',
    };
  }

  it('joins the fullest server of the channel with room, the first in list order among equals', async () => {
    servers = [
      serverOf('1', {}, { numplayers: 12, maxplayers: 16 }),
      serverOf('2', {}, { numplayers: 13, maxplayers: 16 }),
      serverOf('3', {}, { numplayers: 13, maxplayers: 16 }),
      serverOf('4', {}, { numplayers: 64, maxplayers: 64 }),
      serverOf('5', { game: 'other' }, { numplayers: 40, maxplayers: 64 }),
      serverOf('6', { channel: 'beta' }, { numplayers: 40, maxplayers: 64 }),
      serverOf('7', {}, { numplayers: 40, maxplayers: 64, password: true }),
      serverOf('8', { status: undefined }),
      serverOf('9', { status: null as unknown as undefined }),
    ];
    await service.playOnline(game, current);
    expect(joined()).toEqual(['127.0.0.2:7000']);
  });

  it('counts a server without maxplayers as having room below 1000 players', async () => {
    servers = [serverOf('1', {}, { numplayers: 999 }), serverOf('2', {}, { numplayers: 1000 }), serverOf('3', {}, { numplayers: 1 })];
    await service.playOnline(game, current);
    expect(joined()).toEqual(['127.0.0.1:7000']);
  });

  it('joins a passworded server of an account game only when somebody is signed in', async () => {
    const account = cvfGame();
    install(account, ['game.exe']);
    selection = { game: account, channel };
    servers = [serverOf('1', { game: 'cvf' }, { numplayers: 3, maxplayers: 16, password: true })];
    await service.playOnline(account, current);
    expect(messages()).toEqual([noJoinableServers()]);

    store.setUsername('account-name');
    await service.playOnline(account, current);
    expect(starts()[0].args).toEqual([
      '-launcher',
      '+connect',
      '127.0.0.1:7000',
      '+netplayername',
      'account-name',
      '+password',
      CVF_JOIN_PASSWORD,
    ]);
  });

  it.each([
    ['only full or passworded servers', [serverOf('1', {}, { numplayers: 16, maxplayers: 16 }), serverOf('2', {}, { password: true })]],
    ['a best server without address', [serverOf('1', { address: '' })]],
    ['a best server on port 0', [serverOf('1', { port: 0 }, { numplayers: 9 }), serverOf('2')]],
    ['no servers', []],
  ])('says there is no joinable server for %s', async (_, list) => {
    servers = list;
    await service.playOnline(game, current);
    expect(runCmd).not.toHaveBeenCalled();
    expect(messages()).toEqual([noJoinableServers()]);
  });

  it('uses the selection of the moment the server list arrives', async () => {
    const answer = new Subject<ServerRecord[]>();
    servers = answer;
    const beta = installedChannel({ id: 'beta', serverchannel: 'beta' });
    install(game, ['game.exe'], beta);
    const playing = service.playOnline(game, current);
    selection = { game, channel: beta };
    answer.next([serverOf('1'), serverOf('2', { channel: 'beta' })]);
    await playing;
    expect(starts()).toEqual([
      { exe: 'Z:\\B\\games\\rts\\beta\\game.exe', args: ['-launcher', '+connect', '127.0.0.2:7000', '+netplayername', 'Ann'] },
    ]);
  });

  it('joins nothing when another game was selected while the server list loaded', async () => {
    const answer = new Subject<ServerRecord[]>();
    servers = answer;
    const other = rtsGame({ id: 'fps', name: 'FPS' });
    install(other, ['game.exe']);
    const playing = service.playOnline(game, current);
    selection = { game: other, channel };
    answer.next([serverOf('1'), serverOf('2', { game: 'fps' })]);
    await playing;
    expect(runCmd).not.toHaveBeenCalled();
    expect(messages()).toEqual([]);
  });

  it('says there is no joinable server when the selection is gone or the list fails', async () => {
    servers = [serverOf('1')];
    selection = undefined;
    await service.playOnline(game, current);
    selection = { game, channel };
    servers = throwError(() => 'offline') as unknown as Subject<ServerRecord[]>;
    await service.playOnline(game, current);
    expect(runCmd).not.toHaveBeenCalled();
    expect(messages()).toEqual([noJoinableServers(), noJoinableServers()]);
  });
});

describe('folder openers', () => {
  const game = rtsGame();
  const pathsIni = '[Paths]\nFileBase=Corvane\nFileClient=rts-live\n';

  function givePathsIni(folder = `${BASE}/games/rts/live`): void {
    platform.addFile(`${folder}/Data/paths.ini`, pathsIni);
  }

  it('opens the game folder, or the folder of an imported executable', async () => {
    platform.addFolder(`${BASE}/games/rts/live`);
    platform.addFile('/srv/Old Game/game.exe', 'MZ');
    await service.openInstallFolder(game, installedChannel());
    await service.openInstallFolder(game, installedChannel({ importPath: '/srv/Old Game/game.exe' }));
    expect(platform.opened).toEqual([`${BASE}/games/rts/live`, '/srv/Old Game']);
    expect(messages()).toEqual([]);
  });

  it('says a missing folder is an invalid path', async () => {
    await service.openInstallFolder(game, installedChannel());
    expect(platform.opened).toEqual([]);
    expect(messages()).toEqual([
      { title: 'Failed to open install folder', message: `Error: Invalid path provided: ${BASE}/games/rts/live` },
    ]);
  });

  it('opens the documents folder named by paths.ini, or the install folder of a game that keeps its files there', async () => {
    givePathsIni();
    platform.addFolder(`${DOCS}/Corvane/rts-live`);
    await service.openDocumentsFolder(game, installedChannel());
    await service.openDocumentsFolder(game, installedChannel({ usesOtrFolder: 'true' }));
    expect(platform.opened).toEqual([`${DOCS}/Corvane/rts-live`, `${BASE}/games/rts/live`]);
  });

  it.each([
    ['paths.ini is missing', () => platform.addFolder(`${BASE}/games/rts/live`), /^No such file|os error 2/],
    [
      'paths.ini names no folder',
      () => platform.addFile(`${BASE}/games/rts/live/Data/paths.ini`, '[Paths]\n'),
      /^Error: Invalid paths.ini provided$/,
    ],
    ['the folder does not exist', () => givePathsIni(), /^Error: Invalid path provided: /],
  ])('shows why the documents folder failed when %s', async (_, arrange, expected) => {
    arrange();
    await service.openDocumentsFolder(game, installedChannel());
    expect(platform.opened).toEqual([]);
    const shown = messages();
    expect(shown.map((m) => m.title)).toEqual(['Failed to open documents folder']);
    expect(shown[0].message).toMatch(expected);
  });

  it('opens the screenshots folder, else the documents folder', async () => {
    givePathsIni();
    platform.addFolder(`${DOCS}/Corvane/rts-live`);
    await service.openScreenshotsFolder(game, installedChannel());
    platform.addFolder(`${DOCS}/Corvane/rts-live/Screenshots`);
    await service.openScreenshotsFolder(game, installedChannel());
    expect(platform.opened).toEqual([`${DOCS}/Corvane/rts-live`, `${DOCS}/Corvane/rts-live/Screenshots`]);
    expect(messages()).toEqual([]);
  });

  it('shows the documents failure when neither folder opens', async () => {
    givePathsIni();
    await service.openScreenshotsFolder(game, installedChannel());
    expect(messages()).toEqual([
      { title: 'Failed to open documents folder', message: `Error: Invalid path provided: ${DOCS}/Corvane/rts-live` },
    ]);
  });

  it.each([
    ['openInstallFolder', 'Failed to open install folder'],
    ['openDocumentsFolder', 'Failed to open documents folder'],
    ['openScreenshotsFolder', 'Failed to open screenshots folder'],
  ] as const)('%s without a selected game says so', async (operation, title) => {
    await service[operation](undefined, installedChannel());
    await service[operation](game, undefined);
    expect(messages()).toEqual([
      { title, message: 'There is no game selected.' },
      { title, message: 'There is no game selected.' },
    ]);
  });
});
