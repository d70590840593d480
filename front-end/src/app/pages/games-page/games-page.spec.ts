import { OverlayContainer } from '@angular/cdk/overlay';
import { ComponentFixture, TestBed } from '@angular/core/testing';
import { MATERIAL_ANIMATIONS } from '@angular/material/core';
import { MatTooltip } from '@angular/material/tooltip';
import { By } from '@angular/platform-browser';
import { defer, of, Subject, throwError } from 'rxjs';

import { GameService } from '../../games/game.service';
import { SettingsDialogComponent } from '../../games/settings-dialog/settings-dialog';
import { SupervisorService } from '../../install/supervision/supervisor.service';
import { UninstallFailedDialogComponent } from '../../install/supervision/uninstall-failed-dialog/uninstall-failed-dialog';
import { UninstallService } from '../../install/uninstall/uninstall.service';
import { ApplicationRecord, ChannelRecord } from '../../services/catalogue-records';
import { channelOf, gameOf } from '../../services/catalogue-records.testing';
import { CatalogueService } from '../../services/catalogue.service';
import { ConfirmDialog } from '../../services/dialogs/confirm-dialog';
import { DesktopService } from '../../services/desktop.service';
import { DialogService } from '../../services/dialogs/dialog.service';
import { MessageDialog } from '../../services/dialogs/message-dialog';
import { COPY_NOT_READ } from '../../services/installed-games-record';
import { PLATFORM } from '../../services/platform';
import { FakePlatform } from '../../services/platform.fake';
import { ServerRecord } from '../../services/server-record';
import { StoreService } from '../../services/store.service';
import { GamesPageComponent, SERVER_REFRESH_INTERVAL_MS } from './games-page';

// ---- fixtures ----

function channel(id: string, fields: Partial<ChannelRecord> = {}): ChannelRecord {
  return channelOf({ id, name: `${id} channel`, 'current-version': '1.1.0.0', serverchannel: id, ...fields });
}

/** A game as the page shows it: named, coloured, with an icon and no news. */
function game(id: string, channels: ChannelRecord[], fields: Partial<ApplicationRecord> = {}): ApplicationRecord {
  return gameOf(id, {
    name: `${id.toUpperCase()} Game`,
    type: 'crv-game',
    channels,
    data: { colour: '#336699' },
    icon: `data:image/png;base64,${id}`,
    news: [],
    ...fields,
  });
}

const INSTALLED = { installedVersion: '1.1.0.0' };
const OUTDATED = { installedVersion: '1.0.0.0' };
const UNIDENTIFIED = { installedVersion: '0.0.0.0' };

/** Records every dialog opened and answers each from a queue of close results. */
class RecordingDialogs {
  readonly opened: { component: unknown; data: unknown }[] = [];
  readonly answers: unknown[] = [];

  open(component: unknown, config?: { data?: unknown }) {
    this.opened.push({ component, data: config?.data });
    const answer = this.answers.shift();
    return { afterClosed: () => of(answer), close: () => undefined };
  }

  messages(): { title: string; message: string }[] {
    return this.opened
      .filter((entry) => entry.component === MessageDialog)
      .map((entry) => entry.data as { title: string; message: string });
  }

  components(): unknown[] {
    return this.opened.map((entry) => entry.component);
  }
}

describe('GamesPageComponent', () => {
  let fixture: ComponentFixture<GamesPageComponent> | undefined;
  let store: StoreService;
  let dialogs: RecordingDialogs;
  let overlay: HTMLElement;
  let catalogueService: { refreshServers: ReturnType<typeof vi.fn>; loadGames: ReturnType<typeof vi.fn> };
  let supervisor: { installGame: ReturnType<typeof vi.fn>; importGame: ReturnType<typeof vi.fn> };
  let uninstallService: { uninstallGame: ReturnType<typeof vi.fn>; unlinkGame: ReturnType<typeof vi.fn> };
  let gameService: Record<string, ReturnType<typeof vi.fn>>;
  let desktop: { openPath: ReturnType<typeof vi.fn> };

  beforeEach(() => {
    localStorage.clear();
    fixture = undefined;
    dialogs = new RecordingDialogs();
    catalogueService = { refreshServers: vi.fn(), loadGames: vi.fn(() => of([])) };
    supervisor = { installGame: vi.fn(), importGame: vi.fn() };
    uninstallService = { uninstallGame: vi.fn(() => of(undefined)), unlinkGame: vi.fn(() => of(undefined)) };
    gameService = {
      startGame: vi.fn(async () => undefined),
      playOnline: vi.fn(async () => undefined),
      openInstallFolder: vi.fn(async () => undefined),
      openDocumentsFolder: vi.fn(async () => undefined),
      openScreenshotsFolder: vi.fn(async () => undefined),
    };
    desktop = { openPath: vi.fn() };
    TestBed.configureTestingModule({
      providers: [
        { provide: MATERIAL_ANIMATIONS, useValue: { animationsDisabled: true } },
        { provide: PLATFORM, useValue: new FakePlatform() },
        { provide: DialogService, useValue: dialogs },
        { provide: CatalogueService, useValue: catalogueService },
        { provide: SupervisorService, useValue: supervisor },
        { provide: UninstallService, useValue: uninstallService },
        { provide: GameService, useValue: gameService },
        { provide: DesktopService, useValue: desktop },
      ],
    });
    store = TestBed.inject(StoreService);
    store.setNickname('Nick');
    overlay = TestBed.inject(OverlayContainer).getContainerElement();
  });

  afterEach(() => {
    fixture?.destroy();
    TestBed.inject(OverlayContainer).ngOnDestroy();
    vi.useRealTimers();
  });

  async function show(games: ApplicationRecord[]): Promise<GamesPageComponent> {
    store.setGames(games);
    fixture = TestBed.createComponent(GamesPageComponent);
    fixture.autoDetectChanges();
    await fixture.whenStable();
    return fixture.componentInstance;
  }

  async function settle(): Promise<void> {
    await fixture!.whenStable();
  }

  function root(): HTMLElement {
    return fixture!.nativeElement as HTMLElement;
  }

  function element(selector: string): HTMLElement | null {
    return root().querySelector<HTMLElement>(selector);
  }

  function text(selector: string): string | undefined {
    return element(selector)?.textContent?.trim();
  }

  function tooltip(selector: string): { message: string; disabled: boolean; position: string } {
    const directive = fixture!.debugElement.query(By.css(selector)).injector.get(MatTooltip);
    return { message: directive.message, disabled: directive.disabled, position: directive.position };
  }

  function disabled(selector: string): boolean {
    return (element(selector) as HTMLButtonElement).disabled;
  }

  async function openMenu(trigger: HTMLElement | null): Promise<[string | undefined, string | undefined][]> {
    trigger!.click();
    await settle();
    const panels = overlay.querySelectorAll('.mat-mdc-menu-panel');
    const items = Array.from(panels[panels.length - 1].querySelectorAll<HTMLElement>('.mat-mdc-menu-item'));
    return items.map((item) => [item.querySelector('mat-icon')?.textContent?.trim(), item.querySelector('span')?.textContent?.trim()]);
  }

  function menuItem(label: string): HTMLElement {
    return Array.from(overlay.querySelectorAll<HTMLElement>('.mat-mdc-menu-item')).find(
      (item) => item.querySelector('span')?.textContent?.trim() === label,
    )!;
  }

  // ---- selection ----

  describe('selection', () => {
    const catalogue = () => [
      game('alpha', [channel('release')]),
      game('bravo', [channel('release'), channel('beta')]),
      game('charlie', [channel('release')]),
    ];

    it.each([
      { case: 'stored game and channel', tab: 'bravo', stored: 'beta', game: 'bravo', index: 1 },
      { case: 'stored game, no stored channel', tab: 'bravo', stored: '', game: 'bravo', index: 0 },
      { case: 'nothing stored', tab: '', stored: '', game: 'alpha', index: 0 },
      { case: 'stored game gone from the catalogue', tab: 'zulu', stored: 'beta', game: 'alpha', index: 0 },
    ])('restores the selection: $case', async ({ tab, stored, game: expectedGame, index }) => {
      store.setGameTab(tab);
      store.setGameChannel(stored);
      const setTab = vi.spyOn(store, 'setGameTab');
      const page = await show(catalogue());

      expect(page.selectedGame()?.id).toBe(expectedGame);
      expect(page.selectedChannel.value).toBe(index);
      // Restoring writes nothing back: a vanished game stays stored until a tile is clicked.
      expect(setTab).not.toHaveBeenCalled();
      expect(localStorage.getItem('gameTab')).toBe(tab);
      expect(localStorage.getItem('gameChannel')).toBe(stored);
    });

    it('keeps the selected game when a new list arrives, using the new record', async () => {
      const page = await show(catalogue());
      page.selectGame(page.games()[1]);
      page.selectedChannel.setValue(1);
      const renewed = catalogue().reverse();
      renewed[1] = game('bravo', [channel('release'), channel('beta', INSTALLED)]);
      store.setGames(renewed);
      await settle();

      expect(page.selectedGame()).toBe(renewed[1]);
      expect(page.selectedChannel.value).toBe(1);
      expect(text('.install-button')).toBeUndefined();
    });

    it('falls back to channel 0 and stores it when the stored channel is gone and the index is beyond the list', async () => {
      store.setGameTab('bravo');
      store.setGameChannel('beta');
      const page = await show(catalogue());
      expect(page.selectedChannel.value).toBe(1);

      store.setGames([game('alpha', [channel('release')]), game('bravo', [channel('release')])]);
      await settle();

      expect(page.selectedChannel.value).toBe(0);
      expect(localStorage.getItem('gameChannel')).toBe('release');
      expect(store.gameChannel()).toBe('release');
    });

    it('keeps a valid index when the stored channel is gone, even if it now names another channel', async () => {
      store.setGameTab('bravo');
      store.setGameChannel('beta');
      const page = await show(catalogue());

      store.setGames([game('bravo', [channel('release'), channel('nightly')])]);
      await settle();

      expect(page.selectedChannel.value).toBe(1);
      expect(page.currentChannel()?.id).toBe('nightly');
      expect(localStorage.getItem('gameChannel')).toBe('beta');
    });

    it('follows the stored channel to index 0 after a reorder', async () => {
      store.setGameTab('bravo');
      store.setGameChannel('release');
      const page = await show([game('bravo', [channel('beta'), channel('release')])]);
      expect(page.selectedChannel.value).toBe(1);

      store.setGames([game('bravo', [channel('release'), channel('beta')])]);
      await settle();

      expect(page.selectedChannel.value).toBe(0);
      expect(page.currentChannel()?.id).toBe('release');
    });

    it('stores the game and its first channel when a tile is clicked; the selected tile does nothing', async () => {
      store.setGameTab('bravo');
      store.setGameChannel('beta');
      const page = await show(catalogue());
      const tiles = () => Array.from(element('.tiles')!.querySelectorAll<HTMLElement>('.tile'));

      expect(tiles().map((tile) => tile.classList.contains('selected'))).toEqual([false, true, false]);
      const setTab = vi.spyOn(store, 'setGameTab');
      tiles()[1].click();
      await settle();
      expect(setTab).not.toHaveBeenCalled();
      expect(page.selectedChannel.value).toBe(1);

      tiles()[2].click();
      await settle();
      expect(page.selectedGame()?.id).toBe('charlie');
      expect(page.selectedChannel.value).toBe(0);
      expect(localStorage.getItem('gameTab')).toBe('charlie');
      expect(localStorage.getItem('gameChannel')).toBe('release');
      expect(tiles().map((tile) => tile.classList.contains('selected'))).toEqual([false, false, true]);
      expect(text('.game-name')).toBe('CHARLIE Game');
    });

    it('stores the channel the user picks in "Channel"', async () => {
      const page = await show(catalogue());
      page.selectGame(page.games()[1]);
      await settle();
      expect(element('mat-select')).not.toBeNull();
      expect(element('mat-form-field mat-label')?.textContent?.trim()).toBe('Channel');

      element('mat-select .mat-mdc-select-trigger')!.click();
      await settle();
      const options = Array.from(overlay.querySelectorAll<HTMLElement>('mat-option'));
      expect(options.map((option) => option.textContent?.trim())).toEqual(['release channel', 'beta channel']);
      options[1].click();
      await settle();

      expect(page.selectedChannel.value).toBe(1);
      expect(localStorage.getItem('gameChannel')).toBe('beta');
      expect(page.currentChannel()?.id).toBe('beta');
    });

    it('shows no "Channel" select for a game with one channel', async () => {
      await show([game('alpha', [channel('release')])]);
      expect(element('mat-select')).toBeNull();
      expect(element('.panel')).not.toBeNull();
    });

    it('shows "No games found." without tile or panel for an empty catalogue', async () => {
      const page = await show([]);
      expect(text('.no-games')).toBe('No games found.');
      expect(element('.tile')).toBeNull();
      expect(element('.panel')).toBeNull();
      expect(element('.filler')).not.toBeNull();
      expect(page.selectedGame()).toBeUndefined();

      store.setGames(catalogue());
      await settle();
      expect(element('.no-games')).toBeNull();
      expect(page.selectedGame()?.id).toBe('alpha');
    });

    it('shows the loading overlay while the catalogue loads', async () => {
      store.setGamesLoading(true);
      await show([]);
      expect(element('app-loading-overlay')).not.toBeNull();
      store.setGamesLoading(false);
      await settle();
      expect(element('app-loading-overlay')).toBeNull();
    });
  });

  // ---- actions ----

  describe('actions by channel state', () => {
    it.each([
      { state: 'not installed', fields: {}, main: 'Install', second: 'Import', manage: false },
      { state: 'up to date', fields: INSTALLED, main: 'Play', second: 'Single Player', manage: true },
      { state: 'outdated', fields: OUTDATED, main: 'Update', second: 'Single Player', manage: true },
      { state: 'imported, version unknown', fields: UNIDENTIFIED, main: 'Play', second: 'Single Player', manage: true },
    ])('$state: $main and $second', async ({ fields, main, second, manage }) => {
      await show([game('alpha', [channel('release', fields)])]);
      const buttons = Array.from(root().querySelectorAll<HTMLElement>('.panel button[mat-raised-button]'));
      expect(buttons.map((button) => button.textContent?.trim())).toEqual([main, second]);
      expect(element('.manage-trigger') !== null).toBe(manage);
    });

    it('hands each button to its service with the current selection', async () => {
      const games = [game('alpha', [channel('release'), channel('beta', INSTALLED), channel('old', OUTDATED)])];
      const page = await show(games);
      const selected = page.selectedGame()!;

      element('.install-button')!.click();
      element('.import-button')!.click();
      expect(supervisor.installGame).toHaveBeenCalledWith(selected, 0, false);
      expect(supervisor.importGame).toHaveBeenCalledWith(selected, 0);

      page.selectedChannel.setValue(1);
      await settle();
      element('.play-button')!.click();
      element('.single-player-button')!.click();
      expect(gameService['playOnline']).toHaveBeenCalledWith(selected, expect.any(Function));
      expect(gameService['startGame']).toHaveBeenCalledWith(selected, selected.channels[1]);

      page.selectedChannel.setValue(2);
      await settle();
      expect(tooltip('.update-button')).toMatchObject({ message: 'Update to version 1.1.0.0', position: 'above' });
      element('.update-button')!.click();
      expect(supervisor.installGame).toHaveBeenLastCalledWith(selected, 2, true);
    });

    it('"Play" picks its server with the selection of the moment the list arrives', async () => {
      const page = await show([game('alpha', [channel('release', INSTALLED), channel('beta', INSTALLED)])]);
      element('.play-button')!.click();
      const current = gameService['playOnline'].mock.calls[0][1] as () => { game: ApplicationRecord; channel: ChannelRecord } | undefined;
      page.selectedChannel.setValue(1);
      expect(current()?.channel.id).toBe('beta');
      expect(current()?.game).toBe(page.selectedGame());
      store.setGames([]);
      await settle();
      expect(current()).toBeUndefined();
    });

    it.each([
      { case: 'no nickname', nick: '', account: false, signedIn: false, off: true, tip: 'Set your nickname to play' },
      { case: 'no nickname, account game', nick: '', account: true, signedIn: true, off: true, tip: 'Set your nickname to play' },
      { case: 'account game, signed out', nick: 'Nick', account: true, signedIn: false, off: true, tip: 'Log in to play this game online' },
      { case: 'account game, signed in', nick: 'Nick', account: true, signedIn: true, off: false, tip: null },
      { case: 'open game with a nickname', nick: 'Nick', account: false, signedIn: false, off: false, tip: null },
    ])('"Play" with $case', async ({ nick, account, signedIn, off, tip }) => {
      store.setNickname(nick);
      store.setUsername(signedIn ? 'someone' : '');
      await show([game('alpha', [channel('release', INSTALLED)], { isAccountRequired: account })]);

      expect(disabled('.play-button')).toBe(off);
      expect(tooltip('.play-button')).toMatchObject({ message: 'Join the best available server', position: 'above' });
      const area = tooltip('.panel .action-area');
      expect(area.disabled).toBe(tip === null);
      if (tip !== null) expect(area).toMatchObject({ message: tip, position: 'above' });
    });

    it.each([
      { case: 'offline', offline: true, importOnly: false, installing: false, tip: 'Cannot install in offline mode' },
      { case: 'import-only game', offline: false, importOnly: true, installing: false, tip: 'This game can only be imported' },
      { case: 'import-only game offline', offline: true, importOnly: true, installing: false, tip: 'This game can only be imported' },
      { case: 'another install running', offline: false, importOnly: false, installing: true, tip: null },
    ])('"Install" disabled: $case', async ({ offline, importOnly, installing, tip }) => {
      store.setOfflineMode(offline);
      const other = game('other', [channel('release')], { name: 'Other Game' });
      if (installing) store.setInstalledGame(other, other.channels[0]);
      const data: Record<string, string> = importOnly ? { 'application.isservicable': 'false' } : {};
      await show([game('alpha', [channel('release')], { data })]);

      expect(disabled('.install-button')).toBe(true);
      const area = tooltip('.panel .action-area');
      expect(area.disabled).toBe(tip === null);
      if (tip !== null) expect(area).toMatchObject({ message: tip, position: 'above' });
      expect(disabled('.import-button')).toBe(installing);
    });

    it.each<[string, (s: StoreService) => void]>([
      ['an uninstall or unlink', (s) => s.setUninstallRunning(true)],
      ['an import', (s) => s.setImportRunning(true)],
      ['an install folder move', (s) => s.setInstallBaseMoving(true)],
    ])('offers no "Install", "Import" or "Update" during %s', async (_work, start) => {
      const page = await show([game('alpha', [channel('release'), channel('old', OUTDATED)])]);
      start(store);
      await settle();
      expect(disabled('.install-button')).toBe(true);
      expect(disabled('.import-button')).toBe(true);

      page.selectedChannel.setValue(1);
      await settle();
      expect(disabled('.update-button')).toBe(true);
    });

    it('offers an enabled "Install" with no tooltip when nothing stands in the way', async () => {
      await show([game('alpha', [channel('release')])]);
      expect(disabled('.install-button')).toBe(false);
      expect(tooltip('.panel .action-area').disabled).toBe(true);
      expect(disabled('.import-button')).toBe(false);
    });
  });

  // ---- notes and badges ----

  describe('notes and badges', () => {
    it('marks games with an updatable, outdated channel on their tile and in the channel list', async () => {
      const page = await show([
        game('alpha', [channel('release', INSTALLED)]),
        game('bravo', [channel('release', INSTALLED), channel('beta', OUTDATED)]),
        game('charlie', [channel('release', UNIDENTIFIED)]),
        game('delta', [channel('release')]),
      ]);
      expect(page.hasUpdates()).toEqual([false, true, false, false]);
      const tiles = Array.from(root().querySelectorAll<HTMLElement>('.tile'));
      expect(tiles.map((tile) => tile.querySelector('.update-badge mat-icon')?.textContent?.trim() ?? null)).toEqual([
        null,
        'autorenew',
        null,
        null,
      ]);

      page.selectGame(page.games()[1]);
      await settle();
      element('mat-select .mat-mdc-select-trigger')!.click();
      await settle();
      const options = Array.from(overlay.querySelectorAll<HTMLElement>('mat-option'));
      expect(options.map((option) => option.querySelector('mat-icon')?.textContent?.trim() ?? null)).toEqual([null, 'autorenew']);
    });

    it.each([
      { case: 'signed out, not release', signedIn: false, id: 'beta', help: true },
      { case: 'signed in, not release', signedIn: true, id: 'beta', help: false },
      { case: 'signed out, release', signedIn: false, id: 'release', help: false },
    ])('notes a leftover channel ($case)', async ({ signedIn, id, help }) => {
      store.setUsername(signedIn ? 'someone' : '');
      await show([game('alpha', [channel(id, { ...INSTALLED, isLeftoverChannel: true })])]);

      expect(text('.leftover-note span')).toBe('This game version was not found on the server.');
      expect(element('.leftover-note')!.classList).toContain('font-10');
      expect(element('.leftover-note .help-icon') !== null).toBe(help);
      if (help) expect(tooltip('.leftover-note .help-icon')).toMatchObject({ message: 'Try logging in?', position: 'above' });
    });

    it('shows no leftover note for a catalogue channel', async () => {
      await show([game('alpha', [channel('release', INSTALLED)])]);
      expect(element('.leftover-note')).toBeNull();
    });

    it('names the running install on channels it blocks, and leaves the playable ones alone', async () => {
      const other = game('other', [channel('release')], { name: 'Other Game' });
      store.setInstalledGame(other, other.channels[0]);
      const page = await show([game('alpha', [channel('release'), channel('beta', INSTALLED), channel('old', OUTDATED)])]);

      expect(text('.install-note')).toBe('A game is being installed (Other Game).');
      expect(element('.install-note')!.classList).toContain('font-10');

      page.selectedChannel.setValue(1);
      await settle();
      expect(element('.install-note')).toBeNull();
      expect(disabled('.play-button')).toBe(false);
      expect(disabled('.single-player-button')).toBe(false);

      page.selectedChannel.setValue(2);
      await settle();
      expect(text('.install-note')).toBe('A game is being installed (Other Game).');
      expect(disabled('.update-button')).toBe(true);

      store.setInstalledGame(null);
      await settle();
      expect(element('.install-note')).toBeNull();
    });

    it('paints the selected tile and the panel in the game colour, and nothing for a game without one', async () => {
      const page = await show([game('alpha', [channel('release')]), game('bravo', [channel('release')], { data: {} })]);
      const tiles = () => Array.from(root().querySelectorAll<HTMLElement>('.tile'));
      expect(tiles()[0].style.backgroundColor).toBe('rgba(51, 102, 153, 0.8)');
      expect(element('.panel')!.style.backgroundColor).toBe('rgba(51, 102, 153, 0.8)');
      expect(tiles()[1].style.backgroundColor).toBe('');
      expect(tiles()[1].classList).toContain('transparent-container');
      expect(tooltip('.tile:not(.selected)')).toMatchObject({ message: 'BRAVO Game', disabled: false });

      page.selectGame(page.games()[1]);
      await settle();
      expect(tiles()[1].style.backgroundColor).toBe('');
      expect(element('.panel')!.style.backgroundColor).toBe('');
    });

    it('shows the name, links and news of the game as text', async () => {
      const hostile = '<img src=x onerror="document.title=\'pwned\'">';
      await show([
        game('alpha', [channel('release')], {
          name: hostile,
          'web-links': [
            { name: hostile, uri: 'https://example.test/forum' },
            { name: 'Wiki', uri: 'https://example.test/wiki' },
          ],
          news: [
            { 'topic-id': '1', title: 'One', blurb: '', uri: 'https://example.test/1', image: '', date: '' },
            { 'topic-id': '2', title: 'Two', blurb: '', uri: 'https://example.test/2', image: '', date: '' },
          ],
        }),
      ]);
      expect(text('.game-name')).toBe(hostile);
      const links = Array.from(root().querySelectorAll<HTMLElement>('.web-link'));
      expect(links.map((link) => [link.querySelector('mat-icon')?.textContent?.trim(), link.querySelector('span')?.textContent])).toEqual([
        ['open_in_new', hostile],
        ['open_in_new', 'Wiki'],
      ]);
      expect(root().querySelector('.left-column img')).toBeNull();
      expect(root().querySelectorAll('.right-column app-news-item').length).toBe(2);
      // Items in the gapped column keep their top border.
      expect(root().querySelectorAll('.right-column app-news-item.gapped').length).toBe(2);

      links[1].click();
      expect(desktop.openPath).toHaveBeenCalledWith('https://example.test/wiki');
    });

    it.each(['javascript:alert(1)', 'file:///etc/passwd', '/usr/bin/xterm', 'C:\\Windows\\system32\\cmd.exe', ''])(
      'does not open the link %j',
      async (uri) => {
        const page = await show([game('alpha', [channel('release')])]);
        page.openURL(uri);
        expect(desktop.openPath).not.toHaveBeenCalled();
      },
    );
  });

  // ---- "Manage" ----

  describe('"Manage" menu', () => {
    it.each([
      {
        state: 'updatable',
        fields: INSTALLED,
        entries: [
          ['tune', 'Settings'],
          ['autorenew', 'Check for Updates'],
          ['folder_open', 'Folders'],
          ['delete_forever', 'Uninstall'],
          ['info', 'v1.1.0.0'],
        ],
      },
      {
        state: 'updatable leftover',
        fields: { ...OUTDATED, isLeftoverChannel: true },
        entries: [
          ['tune', 'Settings'],
          ['folder_open', 'Folders'],
          ['delete_forever', 'Uninstall'],
          ['info', 'v1.0.0.0'],
        ],
      },
      {
        state: 'imported at 0.0.0.0',
        fields: UNIDENTIFIED,
        entries: [
          ['folder_open', 'Game Files'],
          ['link_off', 'Unlink'],
          ['info', 'v0.0.0.0'],
        ],
      },
    ])('entries of an $state channel', async ({ fields, entries }) => {
      await show([game('alpha', [channel('release', fields)])]);
      expect(element('.manage-trigger mat-icon')?.textContent?.trim()).toBe('settings');
      expect(text('.manage-trigger .manage-label')).toBe('Manage');
      expect(await openMenu(element('.manage-trigger'))).toEqual(entries);
    });

    it('opens the folders of the current channel', async () => {
      await show([game('alpha', [channel('release', INSTALLED)])]);
      await openMenu(element('.manage-trigger'));
      const folders = await openMenu(menuItem('Folders'));
      expect(folders).toEqual([
        ['folder', 'Game Files'],
        ['description', 'User Documents'],
        ['image', 'Screenshots'],
      ]);
      menuItem('User Documents').click();
      expect(gameService['openDocumentsFolder']).toHaveBeenCalledTimes(1);
    });

    it('reloads the catalogue once for "Check for Updates"', async () => {
      const load = new Subject<ApplicationRecord[]>();
      catalogueService.loadGames.mockReturnValue(load);
      await show([game('alpha', [channel('release', INSTALLED)])]);
      await openMenu(element('.manage-trigger'));
      menuItem('Check for Updates').click();
      expect(catalogueService.loadGames).toHaveBeenCalledTimes(1);
      expect(load.observed).toBe(true);
      load.next([]);
      expect(load.observed).toBe(false);
    });
  });

  // ---- settings ----

  describe('settings', () => {
    it.each([
      {
        result: { isSuccess: -1, message: 'Error: No resolutions supported!' },
        expected: [{ title: 'Failed to open settings', message: 'Error: No resolutions supported!' }],
      },
      {
        result: { isSuccess: 0, message: 'Failed to set registry value: denied' },
        expected: [{ title: 'Failed to save settings', message: 'Failed to set registry value: denied' }],
      },
      { result: { isSuccess: 0, message: '' }, expected: [{ title: 'Failed to save settings', message: '' }] },
      { result: { isSuccess: 1 }, expected: [] },
      { result: undefined, expected: [] },
    ])('reports the settings dialog result $result', async ({ result, expected }) => {
      const page = await show([game('alpha', [channel('release', INSTALLED)])]);
      dialogs.answers.push(result);
      page.openSettings();
      expect(dialogs.opened[0]).toEqual({
        component: SettingsDialogComponent,
        data: { game: page.selectedGame(), channel: page.currentChannel() },
      });
      expect(dialogs.messages()).toEqual(expected);
    });

    it('refuses to open settings without a game', async () => {
      const page = await show([]);
      page.openSettings();
      expect(dialogs.components()).toEqual([MessageDialog]);
      expect(dialogs.messages()).toEqual([{ title: 'Failed to open settings', message: 'There is no game selected.' }]);
    });
  });

  // ---- uninstall and unlink ----

  describe('uninstall', () => {
    async function showInstalled(): Promise<GamesPageComponent> {
      const page = await show([game('alpha', [channel('release'), channel('beta', INSTALLED)], { name: 'Alpha Strike' })]);
      page.selectedChannel.setValue(1);
      return page;
    }

    it.each([false, undefined])('does nothing when the confirmation is answered %j', async (answer) => {
      const page = await showInstalled();
      dialogs.answers.push(answer);
      page.uninstallGame();
      expect(dialogs.opened).toEqual([
        { component: ConfirmDialog, data: { title: 'Uninstall game', message: 'Are you sure you want to uninstall Alpha Strike?' } },
      ]);
      expect(uninstallService.uninstallGame).not.toHaveBeenCalled();
    });

    it('uninstalls the current channel on OK and reports it', async () => {
      const page = await showInstalled();
      dialogs.answers.push(true);
      page.uninstallGame();
      expect(uninstallService.uninstallGame).toHaveBeenCalledWith(page.selectedGame(), 1);
      expect(dialogs.messages()).toEqual([{ title: 'Uninstall complete', message: 'Alpha Strike has been removed successfully.' }]);
    });

    it.each([
      { answer: true, forgets: true },
      { answer: '', forgets: false },
      { answer: undefined, forgets: false },
    ])('offers to remove the broken install after a failure (answer $answer)', async ({ answer, forgets }) => {
      const page = await showInstalled();
      const selected = page.selectedGame()!;
      uninstallService.uninstallGame.mockImplementation((_game: ApplicationRecord, _index: number, forgetOnly?: boolean) =>
        forgetOnly ? of(undefined) : throwError(() => new Error('Failed to uninstall Alpha Strike: Error: Invalid paths.ini provided')),
      );
      dialogs.answers.push(true, answer);
      page.uninstallGame();

      expect(dialogs.opened[1]).toEqual({
        component: UninstallFailedDialogComponent,
        data: { title: 'Uninstall failed', message: 'Error: Failed to uninstall Alpha Strike: Error: Invalid paths.ini provided' },
      });
      expect(uninstallService.uninstallGame.mock.calls).toEqual(
        forgets
          ? [
              [selected, 1],
              [selected, 1, true],
            ]
          : [[selected, 1]],
      );
      // Nothing follows the removal of a broken install.
      expect(dialogs.opened.length).toBe(2);
    });

    describe('while an install, import or install folder move runs', () => {
      const REFUSED = {
        title: 'Uninstall failed',
        message: 'Error: An install, import, uninstall or install folder move is running; wait until it has finished.',
      };

      it.each<[string, (store: StoreService) => void]>([
        ['an install', (s) => s.setInstalledGame(s.games()[0], s.games()[0].channels[0])],
        ['an import', (s) => s.setImportRunning(true)],
        ['an install folder move', (s) => s.setInstallBaseMoving(true)],
        ['another uninstall', (s) => s.setUninstallRunning(true)],
      ])('offers neither "Uninstall" nor "Unlink" during %s, and refuses a confirmed uninstall', async (_work, start) => {
        await show([game('alpha', [channel('release', INSTALLED), channel('beta', UNIDENTIFIED)], { name: 'Alpha Strike' })]);
        start(store);
        const page = fixture!.componentInstance;
        await settle();
        await openMenu(element('.manage-trigger'));
        expect(menuItem('Uninstall').hasAttribute('disabled') || menuItem('Uninstall').getAttribute('aria-disabled') === 'true').toBe(true);

        dialogs.answers.push(true);
        page.uninstallGame();
        expect(uninstallService.uninstallGame).not.toHaveBeenCalled();
        expect(dialogs.messages()).toEqual([REFUSED]);
      });

      it('refuses "Remove broken install" once an install has started meanwhile', async () => {
        const page = await showInstalled();
        uninstallService.uninstallGame.mockImplementation(() => {
          store.setInstalledGame(page.selectedGame(), page.currentChannel());
          return throwError(() => new Error('Failed to uninstall Alpha Strike: Error: Invalid paths.ini provided'));
        });
        dialogs.answers.push(true, true);
        page.uninstallGame();
        expect(uninstallService.uninstallGame).toHaveBeenCalledTimes(1);
        expect(dialogs.messages()).toEqual([REFUSED]);
      });
    });

    it('refuses an uninstall while the record on disk could not be read, and offers no removal of a broken install', async () => {
      const page = await showInstalled();
      vi.spyOn(store, 'installedRecordRefusal').mockReturnValue(COPY_NOT_READ);
      dialogs.answers.push(true, true);
      page.uninstallGame();
      await settle();
      expect(uninstallService.uninstallGame).not.toHaveBeenCalled();
      expect(dialogs.components()).toEqual([ConfirmDialog, MessageDialog]);
      expect(dialogs.messages()).toEqual([{ title: 'Uninstall failed', message: `Error: Not started: ${COPY_NOT_READ}` }]);
      expect(page.currentChannel()?.installedVersion).toBe(INSTALLED.installedVersion);
    });

    it('shows a command failure unchanged and reports a synchronous channel error', async () => {
      const page = await showInstalled();
      uninstallService.uninstallGame.mockImplementation(() => {
        throw new Error('The channel index 1 in Alpha Strike does not exist!');
      });
      page.doUninstall(page.selectedGame());
      uninstallService.uninstallGame.mockReturnValue(throwError(() => 'failed to remove folder (os error 13)'));
      page.doUninstall(page.selectedGame());
      expect(dialogs.opened.map((entry) => (entry.data as { message: string }).message)).toEqual([
        'Error: The channel index 1 in Alpha Strike does not exist!',
        'failed to remove folder (os error 13)',
      ]);
    });

    it('refuses to uninstall without a game', async () => {
      const page = await show([]);
      dialogs.answers.push(true);
      page.uninstallGame();
      expect(dialogs.messages()).toEqual([{ title: 'Uninstall failed', message: 'There is no game selected.' }]);
      expect(uninstallService.uninstallGame).not.toHaveBeenCalled();
    });

    it('offers "Install" and "Import" again once the store forgets the channel', async () => {
      uninstallService.uninstallGame.mockImplementation((target: ApplicationRecord, index: number) => {
        store.updateIsGameInstalled(target.id, target.channels[index].id);
        return of(undefined);
      });
      const page = await showInstalled();
      await settle();
      expect(text('.play-button')).toBe('Play');
      dialogs.answers.push(true);
      page.uninstallGame();
      await settle();
      expect(page.selectedChannel.value).toBe(1);
      expect(text('.install-button')).toBe('Install');
      expect(text('.import-button')).toBe('Import');
      expect(element('.manage-trigger')).toBeNull();
    });
  });

  describe('unlink', () => {
    it('unlinks the current channel without asking', async () => {
      const page = await show([game('alpha', [channel('release', UNIDENTIFIED)])]);
      page.unlinkGame();
      expect(uninstallService.unlinkGame).toHaveBeenCalledWith(page.selectedGame(), 0);
      await settle();
      expect(dialogs.components()).toEqual([MessageDialog]);
      expect(dialogs.messages()).toEqual([{ title: 'Unlink success', message: 'The game has been unlinked successfully.' }]);
    });

    it('reports a failed unlink', async () => {
      const page = await show([game('alpha', [channel('release', UNIDENTIFIED)], { name: 'Alpha Strike' })]);
      uninstallService.unlinkGame.mockImplementation(() => {
        throw new Error('The channel index 0 in Alpha Strike does not exist!');
      });
      page.unlinkGame();
      expect(dialogs.messages()).toEqual([
        { title: 'Unlink failed', message: 'Error: The channel index 0 in Alpha Strike does not exist!' },
      ]);
    });

    it('reports success only once the record is kept, and a record that could not be saved as a failure', async () => {
      const page = await show([game('alpha', [channel('release', UNIDENTIFIED)])]);
      uninstallService.unlinkGame.mockReturnValue(
        defer(async () => {
          await Promise.resolve();
          throw new Error('The record of installed games could not be saved');
        }),
      );
      page.unlinkGame();
      expect(dialogs.messages()).toEqual([]);
      await settle();
      expect(dialogs.messages()).toEqual([{ title: 'Unlink failed', message: 'Error: The record of installed games could not be saved' }]);
    });

    it('refuses to unlink without a game', async () => {
      const page = await show([]);
      page.unlinkGame();
      expect(uninstallService.unlinkGame).not.toHaveBeenCalled();
      expect(dialogs.messages()).toEqual([{ title: 'Unlink failed', message: 'There is no game selected.' }]);
    });
  });

  // ---- server refresh and counts ----

  describe('server list', () => {
    it('reloads the server list every 30 s while the page exists', () => {
      vi.useFakeTimers();
      store.setGames([]);
      fixture = TestBed.createComponent(GamesPageComponent);
      fixture.detectChanges();

      vi.advanceTimersByTime(SERVER_REFRESH_INTERVAL_MS - 1);
      expect(catalogueService.refreshServers).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      expect(catalogueService.refreshServers).toHaveBeenCalledTimes(1);
      vi.advanceTimersByTime(SERVER_REFRESH_INTERVAL_MS);
      expect(catalogueService.refreshServers).toHaveBeenCalledTimes(2);

      fixture.destroy();
      fixture = undefined;
      vi.advanceTimersByTime(5 * SERVER_REFRESH_INTERVAL_MS);
      expect(catalogueService.refreshServers).toHaveBeenCalledTimes(2);
      expect(SERVER_REFRESH_INTERVAL_MS).toBe(30000);
    });

    it('counts the players and servers of the game over every server of the list', async () => {
      const server = (id: string, gameId: string, status?: ServerRecord['status']): ServerRecord => ({
        id,
        game: gameId,
        channel: 'whatever',
        address: '127.0.0.1',
        port: 1000,
        status,
      });
      store.setServers([
        server('1', 'alpha', { numplayers: 12, maxplayers: 12, password: true }),
        server('2', 'alpha', { numplayers: 3 }),
        server('3', 'alpha'),
        server('4', 'bravo', { numplayers: 40 }),
      ]);
      await show([game('alpha', [channel('release')])]);
      const counts = () => [text('app-game-stats .players .count'), text('app-game-stats .servers .count')];
      expect(counts()).toEqual(['15', '3']);
      expect(tooltip('app-game-stats .players')).toMatchObject({ message: 'Number of players', position: 'above' });
      expect(tooltip('app-game-stats .servers')).toMatchObject({ message: 'Number of servers', position: 'above' });
      expect(element('app-game-stats .players mat-icon')?.textContent?.trim()).toBe('groups');
      expect(element('app-game-stats .servers mat-icon')?.textContent?.trim()).toBe('computer');

      store.setServers([server('5', 'alpha', { numplayers: 1 })]);
      await settle();
      expect(counts()).toEqual(['1', '1']);
    });
  });
});
