import { OverlayContainer } from '@angular/cdk/overlay';
import { provideHttpClientTesting } from '@angular/common/http/testing';
import { Component, inject, Injectable } from '@angular/core';
import { ComponentFixture, TestBed } from '@angular/core/testing';
import { MATERIAL_ANIMATIONS } from '@angular/material/core';
import { provideRouter, Router } from '@angular/router';
import { RouterTestingHarness } from '@angular/router/testing';
import { defer, Observable, Subject, switchMap, tap, throwError } from 'rxjs';

import { App, RECORD_UNREADABLE_TITLE } from './app';
import { routes } from './app.routes';
import { BootingComponent } from './frame/booting/booting';
import { HeaderComponent } from './frame/header/header';
import { GamesPageComponent } from './pages/games-page/games-page';
import { HomePageComponent } from './pages/home-page/home-page';
import { ServersPageComponent } from './pages/servers-page/servers-page';
import { AuthService } from './services/auth.service';
import { provideLauncherHttp } from './services/launcher-http';
import { PLATFORM } from './services/platform';
import { FakePlatform, RECORD_COPY } from './services/platform.fake';
import { StoreService } from './services/store.service';

@Component({ selector: 'app-header', template: '<p>header</p>' })
class FakeHeader {}

/** Start-up sign-in and loading as the root sees it, each step released by the test. */
@Injectable()
class FakeAuthService {
  private readonly store = inject(StoreService);
  readonly signedIn = new Subject<void>();
  readonly games = new Subject<unknown>();
  calls = 0;
  failure: unknown = null;

  loginAndLoadGames(): Observable<unknown> {
    return defer(() => {
      this.calls += 1;
      if (this.failure !== null) return throwError(() => this.failure);
      if (this.store.refreshToken() === '') {
        this.store.setBootingStatus('Loading games');
        return this.games;
      }
      this.store.setBootingStatus('Logging in');
      return this.signedIn.pipe(
        tap(() => this.store.setBootingStatus('Loading games')),
        switchMap(() => this.games),
      );
    });
  }
}

describe('App', () => {
  let platform: FakePlatform;
  let auth: FakeAuthService;
  let store: StoreService;
  let statuses: (string | undefined)[];

  // The app over `platform`'s files, with the fake sign-in and header.
  function configure(files: FakePlatform): void {
    platform = files;
    TestBed.configureTestingModule({
      providers: [
        { provide: PLATFORM, useValue: platform },
        { provide: AuthService, useClass: FakeAuthService },
        { provide: MATERIAL_ANIMATIONS, useValue: { animationsDisabled: true } },
        provideRouter(routes),
      ],
    });
    TestBed.overrideComponent(App, { remove: { imports: [HeaderComponent] }, add: { imports: [FakeHeader] } });
    auth = TestBed.inject(AuthService) as unknown as FakeAuthService;
  }

  beforeEach(() => {
    configure(new FakePlatform());
    store = TestBed.inject(StoreService);
    statuses = [];
    const setBootingStatus = store.setBootingStatus.bind(store);
    vi.spyOn(store, 'setBootingStatus').mockImplementation((text?: string) => {
      statuses.push(text);
      setBootingStatus(text);
    });
  });

  afterEach(() => {
    TestBed.inject(OverlayContainer).ngOnDestroy();
    vi.restoreAllMocks();
  });

  function bootingText(fixture: ComponentFixture<App>): string | undefined {
    fixture.detectChanges();
    return fixture.nativeElement.querySelector('app-booting .status')?.textContent?.trim();
  }

  async function until(fixture: ComponentFixture<App>, condition: () => boolean): Promise<void> {
    // Real waits: vi.waitFor gives up after 1 s by default, too soon on a loaded machine.
    await vi.waitFor(
      () => {
        fixture.detectChanges();
        if (!condition()) throw new Error('not yet');
      },
      { timeout: 30_000 },
    );
  }

  function dialogTexts(): string[] {
    const overlay = TestBed.inject(OverlayContainer).getContainerElement();
    return Array.from(overlay.querySelectorAll('.mat-mdc-dialog-container')).map((pane) => pane.textContent ?? '');
  }

  it('checks for updates first and then shows "Loading games" only, without a stored token', async () => {
    let answerCheck: () => void = () => undefined;
    vi.spyOn(platform.updater, 'check').mockReturnValue(new Promise((resolve) => (answerCheck = () => resolve({ available: false }))));
    const fixture = TestBed.createComponent(App);
    expect(bootingText(fixture)).toBe('Checking for updates...');
    expect(auth.calls).toBe(0); // loading waits for the check

    answerCheck();
    await until(fixture, () => bootingText(fixture) === 'Loading games...');
    expect(statuses).toEqual(['Checking for updates', 'Loading games']);
    expect(fixture.nativeElement.querySelector('app-header')).toBeNull();

    auth.games.next([]);
    fixture.detectChanges();
    expect(fixture.componentInstance.isLoaded()).toBe(true);
    expect(fixture.nativeElement.querySelector('app-booting')).toBeNull();
    expect(fixture.nativeElement.querySelector('app-header')).not.toBeNull();
  });

  it('shows "Logging in" between the two with a stored token', async () => {
    await store.setRefreshToken('stored-token');
    const fixture = TestBed.createComponent(App);
    await until(fixture, () => bootingText(fixture) === 'Logging in...');
    auth.signedIn.next();
    expect(bootingText(fixture)).toBe('Loading games...');
    auth.games.next([]);
    fixture.detectChanges();
    expect(statuses).toEqual(['Checking for updates', 'Logging in', 'Loading games']);
    expect(fixture.componentInstance.isLoaded()).toBe(true);
  });

  it('takes only the first value of the loading stream', async () => {
    const fixture = TestBed.createComponent(App);
    await until(fixture, () => auth.calls === 1);
    auth.games.next([]);
    expect(auth.games.observed).toBe(false);
  });

  it('loads the launcher without a message when the update check fails', async () => {
    vi.spyOn(platform.updater, 'check').mockRejectedValue('Could not fetch a valid release JSON from the remote');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const fixture = TestBed.createComponent(App);
    await until(fixture, () => bootingText(fixture) === 'Loading games...');
    expect(dialogTexts()).toEqual([]);
    expect(warn).toHaveBeenCalled();
  });

  it('stays on "Checking for updates" and loads nothing once an update is installed', async () => {
    platform.offeredVersion = '1.2.0';
    const fixture = TestBed.createComponent(App);
    const overlay = TestBed.inject(OverlayContainer).getContainerElement();
    await until(fixture, () => overlay.querySelector('mat-dialog-actions button') !== null);
    overlay.querySelector<HTMLButtonElement>('mat-dialog-actions button')!.click();
    await until(fixture, () => platform.installedUpdates.length === 1);
    await new Promise((resolve) => setTimeout(resolve, 20));

    expect(bootingText(fixture)).toBe('Checking for updates...');
    expect(auth.calls).toBe(0);
    expect(fixture.componentInstance.isLoaded()).toBe(false);
  });

  it('goes on loading behind "Update Failed" when the update fails', async () => {
    platform.offeredVersion = '1.2.0';
    platform.updateFailure = 'Download request failed with status: 500 Internal Server Error';
    const fixture = TestBed.createComponent(App);
    const overlay = TestBed.inject(OverlayContainer).getContainerElement();
    await until(fixture, () => overlay.querySelector('mat-dialog-actions button') !== null);
    overlay.querySelector<HTMLButtonElement>('mat-dialog-actions button')!.click();
    await until(fixture, () => auth.calls === 1);
    expect(dialogTexts().some((text) => text.includes('Update Failed'))).toBe(true);
    expect(bootingText(fixture)).toBe('Loading games...');
  });

  it('shows the frame and the error when loading fails instead of booting for ever', async () => {
    auth.failure = new Error('The catalogue lists the game rnr without channels');
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const fixture = TestBed.createComponent(App);
    await until(fixture, () => fixture.componentInstance.isLoaded());

    expect(fixture.nativeElement.querySelector('app-header')).not.toBeNull();
    expect(error).toHaveBeenCalledWith(auth.failure);
    await until(fixture, () => dialogTexts().length === 1);
    expect(dialogTexts()[0]).toContain('Loading Failed');
    expect(dialogTexts()[0]).toContain('Error: The catalogue lists the game rnr without channels');
  });

  it('tells at start, once, that the record of installed games on disk could not be read, and goes on loading', async () => {
    // A folder where the record's file should be, as a damaged or hand-edited profile may have.
    TestBed.resetTestingModule();
    const files = new FakePlatform();
    files.addFolder(RECORD_COPY);
    configure(files);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);

    const fixture = TestBed.createComponent(App);
    await until(fixture, () => dialogTexts().length === 1);
    expect(dialogTexts()[0]).toContain(RECORD_UNREADABLE_TITLE);
    expect(dialogTexts()[0]).toContain(
      `The launcher could not read its record of installed games (${RECORD_COPY}): failed to read file '${RECORD_COPY}': Is a directory (os error 21).`,
    );
    expect(dialogTexts()[0]).toContain('games cannot be installed, updated, imported or uninstalled');
    await until(fixture, () => auth.calls === 1);
    auth.games.next([]);
    fixture.detectChanges();
    expect(fixture.componentInstance.isLoaded()).toBe(true);
    expect(dialogTexts()).toHaveLength(1);
  });

  it('shows the routed page inside the main area below the header', async () => {
    const fixture = TestBed.createComponent(App);
    await until(fixture, () => auth.calls === 1);
    auth.games.next([]);
    await TestBed.inject(Router).navigateByUrl('/');
    fixture.detectChanges();

    const main = fixture.nativeElement.querySelector('app-header + div.main') as HTMLElement;
    expect(Array.from(main.classList)).toEqual(expect.arrayContaining(['main', 'scroll-y', 'flex-1', 'column']));
    expect(main.querySelector('app-games-page')).not.toBeNull();
  });
});

describe('BootingComponent', () => {
  it('shows the dots alone while there is no status, and the logo', () => {
    TestBed.configureTestingModule({ providers: [{ provide: PLATFORM, useValue: new FakePlatform() }] });
    const fixture = TestBed.createComponent(BootingComponent);
    fixture.detectChanges();
    const element = fixture.nativeElement as HTMLElement;
    expect(element.querySelector('.status')?.textContent?.trim()).toBe('...');
    expect(element.querySelector('img.crv-logo')?.getAttribute('src')).toBe('assets/corvane-logo.png');
    expect((element.querySelector('mat-progress-spinner') as HTMLElement).style.width).toBe('25px');
    expect(Array.from(element.classList)).toEqual(expect.arrayContaining(['fill', 'column', 'center-center', 'gap-32']));
  });
});

describe('routes', () => {
  beforeEach(() => {
    TestBed.configureTestingModule({
      providers: [
        { provide: PLATFORM, useValue: new FakePlatform() },
        provideRouter(routes),
        provideLauncherHttp(),
        provideHttpClientTesting(),
      ],
    });
  });

  it.each(['', '/', '/foo', '/index.html', '/home/extra', '/Games', '/servers/1'])('shows the games page for %j', async (address) => {
    const harness = await RouterTestingHarness.create();
    const page = await harness.navigateByUrl(address, GamesPageComponent);
    expect(page).toBeInstanceOf(GamesPageComponent);
    expect(TestBed.inject(Router).url).toBe('/games');
  });

  it.each<[string, unknown]>([
    ['/games', GamesPageComponent],
    ['/servers', ServersPageComponent],
    ['/home', HomePageComponent],
  ])('shows %s on its own page', async (address, component) => {
    const harness = await RouterTestingHarness.create();
    await harness.navigateByUrl(address);
    expect(TestBed.inject(Router).url).toBe(address);
    expect(harness.routeDebugElement?.componentInstance).toBeInstanceOf(component as new () => unknown);
  });

  it('creates a page afresh each time its route is entered', async () => {
    const harness = await RouterTestingHarness.create();
    const first = await harness.navigateByUrl('/servers', ServersPageComponent);
    await harness.navigateByUrl('/games', GamesPageComponent);
    const second = await harness.navigateByUrl('/servers', ServersPageComponent);
    expect(second).not.toBe(first);
  });
});
