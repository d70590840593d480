import { OverlayContainer } from '@angular/cdk/overlay';
import { Component } from '@angular/core';
import { ComponentFixture, TestBed } from '@angular/core/testing';
import { MATERIAL_ANIMATIONS } from '@angular/material/core';
import { MatTooltip } from '@angular/material/tooltip';
import { By } from '@angular/platform-browser';
import { provideRouter, Router } from '@angular/router';
import { Subject } from 'rxjs';

import { LauncherSettingsDialogComponent } from '../../install/launcher-settings/launcher-settings-dialog';
import { ApplicationRecord } from '../../services/catalogue-records';
import { channelOf, gameOf } from '../../services/catalogue-records.testing';
import { CatalogueService } from '../../services/catalogue.service';
import { AuthService } from '../../services/auth.service';
import { DialogService } from '../../services/dialogs/dialog.service';
import { serviceHosts } from '../../services/generated/service-hosts';
import { PLATFORM } from '../../services/platform';
import { FakePlatform } from '../../services/platform.fake';
import { StoreService } from '../../services/store.service';
import { EditableNicknameComponent } from '../editable-nickname/editable-nickname';
import { LoginDialogComponent } from '../login-dialog/login-dialog';
import { HeaderComponent } from './header';

@Component({ selector: 'app-editable-nickname', template: '' })
class NicknameStub {}

@Component({ template: '' })
class EmptyPage {}

describe('HeaderComponent', () => {
  let fixture: ComponentFixture<HeaderComponent>;
  let store: StoreService;
  let platform: FakePlatform;
  let overlay: HTMLElement;
  let loads: Subject<ApplicationRecord[]>[];
  const dialog = { open: vi.fn() };
  const authService = { logOut: vi.fn() };
  const catalogueService = {
    loadGames: vi.fn(() => {
      const load = new Subject<ApplicationRecord[]>();
      loads.push(load);
      return load;
    }),
  };

  beforeEach(async () => {
    loads = [];
    vi.clearAllMocks();
    platform = new FakePlatform();
    TestBed.configureTestingModule({
      providers: [
        provideRouter([
          { path: 'home', component: EmptyPage },
          { path: 'games', component: EmptyPage },
          { path: 'servers', component: EmptyPage },
        ]),
        { provide: MATERIAL_ANIMATIONS, useValue: { animationsDisabled: true } },
        { provide: PLATFORM, useValue: platform },
        { provide: DialogService, useValue: dialog },
        { provide: AuthService, useValue: authService },
        { provide: CatalogueService, useValue: catalogueService },
      ],
    });
    TestBed.overrideComponent(HeaderComponent, {
      remove: { imports: [EditableNicknameComponent] },
      add: { imports: [NicknameStub] },
    });
    store = TestBed.inject(StoreService);
    overlay = TestBed.inject(OverlayContainer).getContainerElement();
    fixture = TestBed.createComponent(HeaderComponent);
    fixture.autoDetectChanges();
    await fixture.whenStable();
  });

  afterEach(() => TestBed.inject(OverlayContainer).ngOnDestroy());

  async function settle(): Promise<void> {
    await fixture.whenStable();
  }

  function element(selector: string): HTMLElement | null {
    return (fixture.nativeElement as HTMLElement).querySelector(selector);
  }

  function tooltipOf(selector: string): string {
    return fixture.debugElement.query(By.css(selector)).injector.get(MatTooltip).message;
  }

  function iconOf(button: Element | null): string | undefined {
    return button?.querySelector('mat-icon')?.textContent?.trim();
  }

  async function signIn(userid: number, username: string): Promise<void> {
    store.setUserid(userid);
    store.setUsername(username);
    await settle();
  }

  async function openAccountMenu(): Promise<HTMLElement[]> {
    element('.account-button')!.click();
    await settle();
    return Array.from(overlay.querySelectorAll<HTMLElement>('.mat-mdc-menu-item'));
  }

  function menuEntries(items: HTMLElement[]): [string | undefined, string | undefined][] {
    return items.map((item) => [iconOf(item), item.querySelector('span')?.textContent?.trim()]);
  }

  it('lays out logo, navigation, nickname editor, account and settings buttons', () => {
    const logo = element('img.crv-logo');
    expect(logo?.getAttribute('src')).toBe('assets/corvane-logo.png');
    const links = Array.from((fixture.nativeElement as HTMLElement).querySelectorAll('a.nav-link'));
    expect(links.map((link) => [link.textContent?.trim(), link.getAttribute('href')])).toEqual([
      ['News', '/home'],
      ['Games', '/games'],
      ['Servers', '/servers'],
    ]);
    expect(element('app-editable-nickname')).not.toBeNull();
    expect(iconOf(element('.account-button'))).toBe('account_circle');
    expect(tooltipOf('.account-button')).toBe('Account');
    expect(iconOf(element('.settings-button'))).toBe('settings');
    expect(tooltipOf('.settings-button')).toBe('Launcher settings');
    expect(element('app-install-bar')).toBeNull();
  });

  it('marks the link of the current route active', async () => {
    const router = TestBed.inject(Router);
    await router.navigateByUrl('/games');
    await settle();
    const active = () =>
      Array.from((fixture.nativeElement as HTMLElement).querySelectorAll('a.nav-link.active')).map((link) => link.textContent?.trim());
    expect(active()).toEqual(['Games']);
    await router.navigateByUrl('/servers');
    await settle();
    expect(active()).toEqual(['Servers']);
  });

  it('offers only "Log In" while signed out, with no presence dot', async () => {
    expect(element('.presence-dot')).toBeNull();
    const items = await openAccountMenu();
    expect(menuEntries(items)).toEqual([['login', 'Log In']]);

    items[0].click();
    await settle();
    expect(dialog.open).toHaveBeenCalledTimes(1);
    expect(dialog.open.mock.calls[0]).toEqual([LoginDialogComponent]);
  });

  it('offers the user name and "Log Out" while signed in, with the presence dot', async () => {
    await signIn(42, 'Nadia <b>K</b>');
    expect(element('.account-button .presence-box .presence-dot')).not.toBeNull();

    const items = await openAccountMenu();
    expect(menuEntries(items)).toEqual([
      ['person', 'Nadia <b>K</b>'],
      ['logout', 'Log Out'],
    ]);

    items[1].click();
    await settle();
    expect(authService.logOut).toHaveBeenCalledTimes(1);
  });

  it('drops the dot and the account entries once signed out again', async () => {
    await signIn(42, 'nadia');
    store.setUserid(0);
    store.setUsername('');
    await settle();
    expect(element('.presence-dot')).toBeNull();
    expect(menuEntries(await openAccountMenu())).toEqual([['login', 'Log In']]);
  });

  it('opens the profile page on the primary host with the user id', async () => {
    await signIn(1234, 'nadia');
    const [profile] = await openAccountMenu();
    profile.click();
    await settle();
    expect(platform.opened).toEqual([`https://${serviceHosts.launcherApi}/forum/index.php?showuser=1234`]);
  });

  it('opens the launcher settings without configuration', async () => {
    element('.settings-button')!.click();
    await settle();
    expect(dialog.open).toHaveBeenCalledTimes(1);
    expect(dialog.open.mock.calls[0]).toEqual([LauncherSettingsDialogComponent]);
  });

  it('shows the offline button only in offline mode, disabled while games load', async () => {
    expect(element('.offline-button')).toBeNull();

    store.setOfflineMode(true);
    await settle();
    const button = element('.offline-button') as HTMLButtonElement;
    expect(iconOf(button)).toBe('wifi_off');
    expect(tooltipOf('.offline-button')).toBe('In offline mode. Click to reload');
    expect(button.disabled).toBe(false);

    store.setGamesLoading(true);
    await settle();
    expect(button.disabled).toBe(true);
    button.click();
    expect(catalogueService.loadGames).not.toHaveBeenCalled();

    store.setGamesLoading(false);
    await settle();
    expect(button.disabled).toBe(false);

    store.setOfflineMode(false);
    await settle();
    expect(element('.offline-button')).toBeNull();
  });

  it('shows the install bar under the toolbar while an install runs', async () => {
    expect(element('app-install-bar')).toBeNull();
    const channel = channelOf({ id: 'release', name: 'Release' });
    const game = gameOf('imr', { name: 'Iron Meridian', type: 'crv-game', channels: [channel] });
    store.setInstalledGame(game, channel);
    await settle();
    const bar = element('app-install-bar');
    expect(bar).not.toBeNull();
    expect(bar?.previousElementSibling?.tagName.toLowerCase()).toBe('mat-toolbar');

    store.setInstalledGame(null);
    await settle();
    expect(element('app-install-bar')).toBeNull();
  });

  it('reloads the games once from the offline button and takes only the first result', async () => {
    store.setOfflineMode(true);
    await settle();
    element('.offline-button')!.click();
    await settle();

    expect(catalogueService.loadGames).toHaveBeenCalledTimes(1);
    const [load] = loads;
    expect(load.observed).toBe(true);
    load.next([]);
    expect(load.observed).toBe(false);
    expect(dialog.open).not.toHaveBeenCalled();
    expect(authService.logOut).not.toHaveBeenCalled();
  });

  it('keeps a failed reload from escaping as an unhandled error', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    store.setOfflineMode(true);
    await settle();
    element('.offline-button')!.click();
    loads[0].error('catalogue unreachable');
    await settle();
    expect(logged).toHaveBeenCalledTimes(1);
    logged.mockRestore();
  });
});
