import { TestBed } from '@angular/core/testing';
import { firstValueFrom, Observable, of, throwError } from 'rxjs';

import { CatalogueService } from './catalogue.service';
import { AuthService } from './auth.service';
import { DialogService } from './dialogs/dialog.service';
import { MessageDialog } from './dialogs/message-dialog';
import { LauncherApiService, LoginReply } from './launcher-api.service';
import { PLATFORM } from './platform';
import { FakePlatform } from './platform.fake';
import { StoreService } from './store.service';

const complete: LoginReply = { userid: 42, username: 'Pilot', refreshToken: 'rotated-token', accessToken: 'access-1' };

let platform: FakePlatform;
let launcher: { logIn: ReturnType<typeof vi.fn>; logInWithToken: ReturnType<typeof vi.fn> };
let catalogueService: { loadGames: ReturnType<typeof vi.fn> };
let dialog: { open: ReturnType<typeof vi.fn> };
let store: StoreService;
let auth: AuthService;

function answer(reply: LoginReply | Error): Observable<LoginReply> {
  return reply instanceof Error ? throwError(() => reply) : of(reply);
}

async function start(options: { storedToken?: string; nickname?: string } = {}): Promise<void> {
  platform = new FakePlatform();
  platform.token = options.storedToken ?? null;
  if (options.nickname !== undefined) localStorage.setItem('nickname', options.nickname);
  TestBed.configureTestingModule({
    providers: [
      { provide: PLATFORM, useValue: platform },
      { provide: LauncherApiService, useValue: launcher },
      { provide: CatalogueService, useValue: catalogueService },
      { provide: DialogService, useValue: dialog },
    ],
  });
  store = TestBed.inject(StoreService);
  auth = TestBed.inject(AuthService);
  await store.ready;
}

/** Lets the queued credential-store writes finish. */
async function settle(): Promise<void> {
  await new Promise((resolve) => setTimeout(resolve, 0));
}

function shownMessages(): [string, string][] {
  return dialog.open.mock.calls.map(([component, config]) => {
    expect(component).toBe(MessageDialog);
    return [config.data.title, config.data.message];
  });
}

function account() {
  return { userid: store.userid(), username: store.username(), accessToken: store.accessToken(), refreshToken: store.refreshToken() };
}

beforeEach(() => {
  localStorage.clear();
  launcher = { logIn: vi.fn(), logInWithToken: vi.fn() };
  catalogueService = { loadGames: vi.fn(() => of(['the games'])) };
  dialog = { open: vi.fn() };
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('start-up sign-in', () => {
  it('signs in with a complete reply and keeps the new refresh token it brings', async () => {
    await start({ storedToken: 'stored-token' });
    launcher.logInWithToken.mockReturnValue(answer(complete));
    const statuses = vi.spyOn(store, 'setBootingStatus');

    const result = await firstValueFrom(auth.loginAndLoadGames());
    await settle();

    expect(launcher.logInWithToken).toHaveBeenCalledWith('stored-token');
    expect(statuses.mock.calls).toEqual([['Logging in'], ['Loading games']]);
    expect(account()).toEqual({ userid: 42, username: 'Pilot', accessToken: 'Bearer access-1', refreshToken: 'rotated-token' });
    expect(platform.token).toBe('rotated-token');
    expect(result).toEqual(['the games']);
  });

  it.each<[string, LoginReply | Error, string | null]>([
    ['a refusal with a text signs out and removes the token', { error: 'Invalid token' }, null],
    ['a refusal with true signs out and removes the token', { error: true }, null],
    ['the empty reply of an unreachable service keeps the token', {}, 'stored-token'],
    ['an incomplete reply keeps the token', { ...complete, userid: 0 }, 'stored-token'],
    ['a failed request keeps the token', new Error('Something went wrong; please try again later. '), 'stored-token'],
  ])('%s', async (_case, reply, storedAfter) => {
    await start({ storedToken: 'stored-token' });
    launcher.logInWithToken.mockReturnValue(answer(reply));

    await firstValueFrom(auth.loginAndLoadGames());
    await settle();

    expect(account()).toEqual({ userid: 0, username: '', accessToken: '', refreshToken: storedAfter ?? '' });
    expect(platform.token).toBe(storedAfter);
    expect(catalogueService.loadGames).toHaveBeenCalledTimes(1);
    expect(dialog.open).not.toHaveBeenCalled();
  });

  it('goes straight to loading the games without a stored token', async () => {
    await start();
    const statuses = vi.spyOn(store, 'setBootingStatus');
    await firstValueFrom(auth.loginAndLoadGames());
    expect(launcher.logInWithToken).not.toHaveBeenCalled();
    expect(statuses.mock.calls).toEqual([['Loading games']]);
    expect(catalogueService.loadGames).toHaveBeenCalledTimes(1);
  });

  it('passes a failure of the catalogue on', async () => {
    await start();
    catalogueService.loadGames.mockReturnValue(throwError(() => new Error('Application X has no channels!')));
    await expect(firstValueFrom(auth.loginAndLoadGames())).rejects.toThrow('Application X has no channels!');
  });
});

describe('sign-in with password', () => {
  it('stores the session, reloads the games and answers true', async () => {
    await start({ storedToken: 'older-token' });
    launcher.logIn.mockReturnValue(answer(complete));

    expect(await firstValueFrom(auth.logIn('Pilot', 'a&b=c+d'))).toBe(true);
    await settle();

    expect(launcher.logIn).toHaveBeenCalledWith('Pilot', 'a&b=c+d');
    expect(account()).toEqual({ userid: 42, username: 'Pilot', accessToken: 'Bearer access-1', refreshToken: 'rotated-token' });
    expect(platform.token).toBe('rotated-token');
    expect(catalogueService.loadGames).toHaveBeenCalledTimes(1);
    expect(dialog.open).not.toHaveBeenCalled();
  });

  it.each<[string, LoginReply | Error, string]>([
    ['a refusal', { error: 'Invalid credentials' }, 'Your username or password are incorrect'],
    ['user id 0', { ...complete, userid: 0 }, 'An unknown error occurred during authentication.'],
    ['no access token', { ...complete, accessToken: '' }, 'An unknown error occurred during authentication.'],
    ['no user name', { ...complete, username: undefined }, 'An unknown error occurred during authentication.'],
    ['the empty reply of an unreachable service', {}, 'An unknown error occurred during authentication.'],
    ['a failed request', new Error('Something went wrong; please try again later. '), 'An unknown error occurred during authentication.'],
  ])('answers false and leaves the account alone on %s', async (_case, reply, message) => {
    await start();
    launcher.logIn.mockReturnValue(answer(reply));

    expect(await firstValueFrom(auth.logIn('Pilot', 'secret'))).toBe(false);

    expect(shownMessages()).toEqual([['Login Failed', message]]);
    expect(account()).toEqual({ userid: 0, username: '', accessToken: '', refreshToken: '' });
    expect(catalogueService.loadGames).not.toHaveBeenCalled();
  });

  it.each([
    ['', 'Pilot'],
    ['Ghost', 'Ghost'],
  ])('with nickname "%s" before the first sign-in, the nickname is "%s" after it', async (before, after) => {
    await start({ nickname: before });
    launcher.logIn.mockReturnValue(answer(complete));
    await firstValueFrom(auth.logIn('Pilot', 'secret'));
    expect(store.nickName()).toBe(after);
    expect(localStorage.getItem('nickname')).toBe(after);
  });
});

describe('sign-out', () => {
  it('clears the session and the stored token, keeps the nickname and reloads the games', async () => {
    await start({ storedToken: 'stored-token', nickname: 'Ghost' });
    launcher.logInWithToken.mockReturnValue(answer(complete));
    await firstValueFrom(auth.loginAndLoadGames());
    catalogueService.loadGames.mockClear();

    auth.logOut();
    await settle();

    expect(account()).toEqual({ userid: 0, username: '', accessToken: '', refreshToken: '' });
    expect(platform.token).toBeNull();
    expect(store.nickName()).toBe('Ghost');
    expect(catalogueService.loadGames).toHaveBeenCalledTimes(1);
  });
});
