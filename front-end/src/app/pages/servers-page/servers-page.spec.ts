import { DebugElement } from '@angular/core';
import { ComponentFixture, TestBed } from '@angular/core/testing';
import { MatTooltip } from '@angular/material/tooltip';
import { By } from '@angular/platform-browser';

import { GameService } from '../../games/game.service';
import { DesktopService } from '../../services/desktop.service';
import { SupervisorService } from '../../install/supervision/supervisor.service';
import { CatalogueService } from '../../services/catalogue.service';
import { ApplicationRecord, ChannelRecord } from '../../services/catalogue-records';
import { PLATFORM } from '../../services/platform';
import { FakePlatform } from '../../services/platform.fake';
import { ServerRecord, ServerStatus } from '../../services/server-record';
import { StoreService } from '../../services/store.service';
import { shownDrawerAction } from './server-entries.testing';
import { ROWS_BEYOND_VIEW, ROWS_PER_STEP, ROWS_WITHOUT_LAYOUT, SERVER_ROW_HEIGHT_PX } from './rendered-rows';
import { nextTask } from './server-entries';
import { SERVER_REFRESH_INTERVAL_MS, ServersPageComponent } from './servers-page';

const ICON = 'data:image/png;base64,iVBORw0KGgo=';

function channel(id: string, serverchannel: string, extra: Partial<ChannelRecord> = {}): ChannelRecord {
  return { id, name: `${id[0].toUpperCase()}${id.slice(1)}`, 'current-version': '1.0.0.1', serverchannel, ...extra };
}

function game(id: string, channels: ChannelRecord[], extra: Partial<ApplicationRecord> = {}): ApplicationRecord {
  return {
    id,
    name: `Game ${id}`,
    category: 'games',
    type: 'crv-game',
    channels,
    'extended-data': [],
    'web-links': [],
    icon: ICON,
    ...extra,
  };
}

function server(id: string, status: ServerStatus | undefined, extra: Partial<ServerRecord> = {}): ServerRecord {
  return { id, game: 'alpha', channel: 'main', address: `10.1.0.${id.length}`, port: 16567, region: 'eu', status, ...extra };
}

describe('ServersPageComponent', () => {
  let fixture: ComponentFixture<ServersPageComponent>;
  let store: StoreService;
  let refreshServers: ReturnType<typeof vi.fn>;
  let supervisor: { installGame: ReturnType<typeof vi.fn>; importGame: ReturnType<typeof vi.fn> };
  let joinServer: ReturnType<typeof vi.fn>;
  let pings: string[];
  /** What a ping answers; undefined: it never answers. */
  let pingAnswer: number | undefined;

  beforeEach(() => {
    localStorage.clear();
    refreshServers = vi.fn();
    supervisor = { installGame: vi.fn(), importGame: vi.fn() };
    joinServer = vi.fn(() => Promise.resolve());
    pings = [];
    pingAnswer = undefined;
    TestBed.configureTestingModule({
      providers: [
        { provide: PLATFORM, useValue: new FakePlatform() },
        { provide: CatalogueService, useValue: { refreshServers } },
        { provide: SupervisorService, useValue: supervisor },
        { provide: GameService, useValue: { joinServer } },
        {
          provide: DesktopService,
          useValue: {
            pingServerAddress: (address: string) => {
              pings.push(address);
              return new Promise<number>((resolve) => {
                if (pingAnswer !== undefined) resolve(pingAnswer);
              });
            },
          },
        },
      ],
    });
    store = TestBed.inject(StoreService);
    store.setNickname('Rook');
  });

  afterEach(() => {
    fixture?.destroy();
    localStorage.clear();
  });

  async function open(): Promise<void> {
    fixture = TestBed.createComponent(ServersPageComponent);
    await settle();
  }

  async function settle(): Promise<void> {
    // Not whenStable: the page's reload timer keeps the zone busy for good.
    // The rows of a new list are let in a few per task after it is shown, and their pings go after that.
    for (let round = 0; round < 10; round += 1) {
      fixture.detectChanges();
      await new Promise((resolve) => setTimeout(resolve));
      await fixture.componentInstance.rowsSettled();
    }
    fixture.detectChanges();
  }

  function tooltipOf(element: DebugElement): string {
    return element.injector.get(MatTooltip).message;
  }

  function page(): HTMLElement {
    return fixture.nativeElement as HTMLElement;
  }

  function rows(): HTMLElement[] {
    return Array.from(page().querySelectorAll<HTMLElement>('tr.server-row'));
  }

  function cellTexts(column: string): string[] {
    return Array.from(page().querySelectorAll(`td.mat-column-${column}`)).map((cell) => cell.textContent?.trim() ?? '');
  }

  function headers(): string[] {
    return Array.from(page().querySelectorAll('th')).map((cell) => cell.textContent?.trim() ?? '');
  }

  function drawer(): HTMLElement {
    return page().querySelector<HTMLElement>('mat-drawer')!;
  }

  function actionButton(): HTMLButtonElement | null {
    return drawer().querySelector<HTMLButtonElement>('button.drawer-action');
  }

  function notes(): string[] {
    return Array.from(drawer().querySelectorAll('.drawer-note')).map((note) => note.textContent?.trim() ?? '');
  }

  async function click(element: HTMLElement): Promise<void> {
    element.click();
    await settle();
  }

  const alpha = game('alpha', [channel('release', 'main'), channel('preview', 'test')]);

  describe('the list', () => {
    it('lists the servers of catalogue games and channels, most players first, with their cells', async () => {
      store.setGames([alpha, game('cvf', [channel('live', 'main')], { isAccountRequired: true })]);
      store.setServers([
        server('twelve-a', { name: 'Twelve A', map: 'Harbour', numplayers: 12 }),
        server('stranger', { name: 'Unknown game', numplayers: 40 }, { game: 'gamma' }),
        server('off-channel', { name: 'Unknown channel', numplayers: 40 }, { channel: 'nightly' }),
        server('empty', { name: 'Empty', maxplayers: 32, password: true }),
        server('twelve-b', { name: 'Twelve B', numplayers: 12 }),
        server('thirteen', { name: 'Thirteen', map: 'Dunes', numplayers: 13, maxplayers: 64 }, { game: 'cvf', region: 'us' }),
      ]);
      await open();

      expect(headers()).toEqual(['', 'Server Name', 'Current Map', 'Players']);
      expect(cellTexts('name')).toEqual(['Thirteenaccount_circle', 'Twelve A', 'Twelve B', 'Emptylock']);
      expect(cellTexts('map')).toEqual(['Dunes', 'Harbour', '', '']);
      expect(cellTexts('players')).toEqual(['13 / 64', '12 /', '12 /', '0 / 32']);
      const flags = fixture.debugElement.queryAll(By.css('td.mat-column-name mat-icon'));
      expect(
        flags.map((flag) => [flag.nativeElement.textContent, tooltipOf(flag), flag.nativeElement.classList.contains('orange')]),
      ).toEqual([
        ['account_circle', 'Server requires login', true],
        ['lock', 'Server is passworded', true],
      ]);
      const gameIcon = fixture.debugElement.query(By.css('td.mat-column-icon img'));
      expect(tooltipOf(gameIcon)).toBe('Game cvf');
      const icons = Array.from(page().querySelectorAll<HTMLImageElement>('td.mat-column-icon img'));
      expect(icons).toHaveLength(4);
      expect(icons.every((icon) => icon.width === 35 && icon.getAttribute('src') === ICON)).toBe(true);
    });

    it('shows outside text literally', async () => {
      const hostile = '<img src=x onerror="document.title=\'pwned\'">';
      store.setGames([alpha]);
      store.setServers([server('h', { name: hostile, map: hostile, players: [{ nick: hostile, team: 1, score: 1 }] })]);
      await open();
      expect(cellTexts('name')).toEqual([hostile]);
      expect(page().querySelectorAll('img[src="x"]')).toHaveLength(0);
      expect(drawer().querySelector('.player-nick')?.textContent).toBe(hostile);
    });

    it('with an empty catalogue lists every server but selects none', async () => {
      store.setServers([server('a', { name: 'A', numplayers: 2 }), server('b', { name: 'B' }, { game: 'gamma' })]);
      await open();
      expect(cellTexts('name')).toEqual(['A', 'B']);
      expect(page().querySelectorAll('td.mat-column-icon img')).toHaveLength(0);
      await click(rows()[0]);
      expect(actionButton()).toBeNull();
      expect(drawer().textContent?.trim()).toBe('');
    });

    it('says "No servers found." only when the list is empty and not loading, and marks loading', async () => {
      store.setServersLoading(true);
      await open();
      const refresh = page().querySelector<HTMLButtonElement>('button.refresh-button')!;
      expect(page().querySelector('mat-progress-bar')).not.toBeNull();
      expect(refresh.disabled).toBe(true);
      expect(page().textContent).not.toContain('No servers found.');

      store.setServersLoading(false);
      await settle();
      expect(page().querySelector('mat-progress-bar')).toBeNull();
      expect(refresh.disabled).toBe(false);
      const empty = page().querySelector<HTMLTableCellElement>('td.no-servers')!;
      expect(empty.textContent?.trim()).toBe('No servers found.');
      expect(empty.colSpan).toBe(4);
    });

    it('filters rows by name, game and region and stores the changed exclusions', async () => {
      const beta = game('beta', [channel('release', 'main')]);
      store.setGames([alpha, beta]);
      store.setServers([
        server('1', { name: 'My ABC Server', numplayers: 3 }),
        server('2', { name: 'ab c', numplayers: 2 }, { game: 'beta', region: 'us' }),
        server('3', { name: 'Nameless region', numplayers: 1 }, { region: undefined }),
      ]);
      await open();
      const component = fixture.componentInstance;
      expect(component.serverGames().map((option) => option.id)).toEqual(['alpha', 'beta']);
      expect(component.serverRegions().map((option) => option.id)).toEqual(['eu', 'us']);

      component.serverSearchInputSignal.set('abc');
      await settle();
      expect(cellTexts('name')).toEqual(['My ABC Server']);

      component.serverSearchInputSignal.set('');
      component.onRegionFilterValueChanged(['us']);
      await settle();
      expect(store.excludedServerRegions()).toEqual(['eu']);
      expect(cellTexts('name')).toEqual(['ab c', 'Nameless region']);

      component.onGameFilterValueChanged(['alpha']);
      await settle();
      expect(JSON.parse(localStorage.getItem('excludedServerGames') ?? 'null')).toEqual(['beta']);
      expect(cellTexts('name')).toEqual(['Nameless region']);
    });

    it('hands the stored exclusions to the filters as they were when the page opened', async () => {
      store.setExcludedServerGames(['beta']);
      store.setExcludedServerRegions(['us']);
      await open();
      store.setExcludedServerGames([]);
      expect(fixture.componentInstance.initialExcludedGameOptions).toEqual(['beta']);
      expect(fixture.componentInstance.initialExcludedRegionOptions).toEqual(['us']);
      const filters = Array.from(page().querySelectorAll('app-select-filter'));
      expect(filters.map((filter) => filter.textContent?.trim())).toEqual(['Games Filter', 'Region Filter']);
    });
  });

  describe('details switch', () => {
    it.each([false, true])('starts from the stored setting (%s) and writes every change', async (stored) => {
      store.setServerdetailsShown(stored);
      store.setGames([alpha]);
      store.setServers([server('s', { name: 'Server' })]);
      await open();
      const toggle = page().querySelector<HTMLButtonElement>('mat-slide-toggle button')!;
      expect(page().querySelector('mat-slide-toggle')?.textContent).toContain('Details:');
      expect(toggle.getAttribute('aria-checked')).toBe(String(stored));

      await click(toggle);
      expect(store.isServerdetailsShown()).toBe(!stored);
      expect(localStorage.getItem('showServerDetails')).toBe(String(!stored));
      const shown = !stored;
      expect(headers().includes('Speed')).toBe(shown);
      expect(page().querySelector('app-speed-info') !== null).toBe(shown);
      const details = page().querySelector('.details-line');
      expect(details && Array.from(details.children).map((part) => part.textContent)).toEqual(shown ? ['Release', 'eu'] : null);
    });

    it('does not ping a server again when the list reloads while its ping runs', async () => {
      store.setServerdetailsShown(true);
      store.setGames([alpha]);
      store.setServers([server('a', { name: 'A' }), server('bb', { name: 'B' })]);
      await open();
      expect(pings.sort()).toEqual(['10.1.0.1', '10.1.0.2']);
      store.setServers([server('a', { name: 'A' }), server('bb', { name: 'B' })]);
      await settle();
      expect(pings).toHaveLength(2);
    });
  });

  describe('a long list', () => {
    const COUNT = 5000;
    const addressOf = (i: number): string => `10.2.${Math.floor(i / 250)}.${(i % 250) + 1}`;

    /** Server i has COUNT - i players, so the table lists them in order. */
    function manyServers(count = COUNT): ServerRecord[] {
      return Array.from({ length: count }, (_, i) =>
        server(
          `s${i}`,
          { name: `Server ${String(i).padStart(4, '0')}`, map: `Map ${i}`, numplayers: count - i },
          {
            address: addressOf(i),
          },
        ),
      );
    }

    function names(): string[] {
      return Array.from(page().querySelectorAll('.server-name')).map((name) => name.textContent ?? '');
    }

    function tableArea(): HTMLElement {
      return page().querySelector<HTMLElement>('.table-area')!;
    }

    /** Scrolls the table as the user would, to `top` px. */
    async function scrollTo(top: number): Promise<void> {
      Object.defineProperty(tableArea(), 'scrollTop', { configurable: true, value: top });
      tableArea().dispatchEvent(new Event('scroll'));
      await settle();
    }

    /** Height the table takes: the rows made and the space standing in for the others. */
    function tableHeight(): number {
      const rowsBox = page().querySelector<HTMLElement>('.table-rows')!;
      return (
        parseFloat(rowsBox.style.paddingTop || '0') + rows().length * SERVER_ROW_HEIGHT_PX + parseFloat(rowsBox.style.paddingBottom || '0')
      );
    }

    it('makes only the rows near the view, scrolls to the last row, and pings only rows made', async () => {
      store.setServerdetailsShown(true);
      store.setGames([alpha]);
      store.setServers(manyServers());
      pingAnswer = 40;
      await open();
      await settle();

      expect(rows().length).toBeGreaterThan(0);
      expect(rows().length).toBeLessThanOrEqual(ROWS_WITHOUT_LAYOUT * 2);
      expect(names()[0]).toBe('Server 0000');
      expect(tableHeight()).toBe(COUNT * SERVER_ROW_HEIGHT_PX);
      const shownAddresses = names().map((name) => addressOf(Number(name.slice(-4))));
      expect(new Set(pings)).toEqual(new Set(shownAddresses));

      await scrollTo(COUNT * SERVER_ROW_HEIGHT_PX);
      expect(names().at(-1)).toBe('Server 4999');
      expect(rows().length).toBeLessThanOrEqual(ROWS_WITHOUT_LAYOUT * 2);
      expect(tableHeight()).toBe(COUNT * SERVER_ROW_HEIGHT_PX);
      const lastSpeed = fixture.debugElement.queryAll(By.css('app-speed-info mat-icon')).at(-1)!;
      expect(lastSpeed.nativeElement.textContent).toBe('signal_cellular_alt');
      expect(tooltipOf(lastSpeed)).toBe('40ms');
      // Rows scrolled past were made on the way only if they came into view.
      expect(pings).toContain('10.2.19.250');
      expect(pings).not.toContain('10.2.10.1');
      expect(pings.length).toBeLessThanOrEqual(ROWS_WITHOUT_LAYOUT * 4);
    });

    // Rows of the table before the first layout tells its height.
    const FIRST_ROWS = ROWS_WITHOUT_LAYOUT + 2 * ROWS_BEYOND_VIEW;

    /** The row counts seen after each of the tasks following the current one, until all FIRST_ROWS rows are made. */
    async function rowCountsPerTask(): Promise<number[]> {
      const counts: number[] = [];
      for (let task = 0; task < 4 * FIRST_ROWS && rows().length < FIRST_ROWS; task += 1) {
        await nextTask();
        fixture.detectChanges();
        counts.push(rows().length);
        expect(tableHeight()).toBe(50 * SERVER_ROW_HEIGHT_PX);
      }
      return counts;
    }

    it('opens with the search field, then shows the filters, the table header and the rows a few per task, in order', async () => {
      store.setGames([alpha]);
      store.setServers(manyServers(50));
      fixture = TestBed.createComponent(ServersPageComponent);
      fixture.detectChanges();
      expect(page().querySelector('app-input-search')).not.toBeNull();
      expect(page().querySelector('button.refresh-button')).not.toBeNull();
      expect(page().querySelector('app-select-filter')).toBeNull();
      expect(page().querySelector('table')).toBeNull();

      await nextTask();
      fixture.detectChanges();
      expect(page().querySelectorAll('app-select-filter')).toHaveLength(2);
      expect(page().querySelector('mat-slide-toggle')).not.toBeNull();
      expect(page().querySelector('table')).toBeNull();

      await nextTask();
      fixture.detectChanges();
      expect(headers()).toEqual(['', 'Server Name', 'Current Map', 'Players']);
      expect(rows()).toHaveLength(0);
      expect(page().querySelector('.no-servers')).toBeNull();
      expect(tableHeight()).toBe(50 * SERVER_ROW_HEIGHT_PX);

      const counts = await rowCountsPerTask();
      expect(counts.at(-1)).toBe(FIRST_ROWS);
      counts.forEach((count, task) => expect(count - (counts[task - 1] ?? 0)).toBeLessThanOrEqual(ROWS_PER_STEP));
      expect(names()).toEqual(manyServers(FIRST_ROWS).map((entry) => entry.status!.name));
    });

    it('turning details on makes the first rows anew at once and the others in the tasks after', async () => {
      store.setGames([alpha]);
      store.setServers(manyServers(50));
      await open();
      expect(rows()).toHaveLength(FIRST_ROWS);

      page().querySelector<HTMLButtonElement>('mat-slide-toggle button')!.click();
      fixture.detectChanges();
      expect(headers()).toContain('Speed');
      expect(rows()).toHaveLength(ROWS_PER_STEP);
      expect(page().querySelectorAll('app-speed-info')).toHaveLength(ROWS_PER_STEP);

      const counts = await rowCountsPerTask();
      expect(counts.at(-1)).toBe(FIRST_ROWS);
      expect(page().querySelectorAll('app-speed-info')).toHaveLength(FIRST_ROWS);
      expect(names()).toEqual(manyServers(FIRST_ROWS).map((entry) => entry.status!.name));
    });

    it('a search keeps the rows it still shows at once and makes the others a few per task', async () => {
      store.setGames([alpha]);
      store.setServers(manyServers(50));
      await open();

      fixture.componentInstance.serverSearchInputSignal.set('server 000');
      fixture.detectChanges();
      expect(names()).toEqual(manyServers(10).map((entry) => entry.status!.name));

      fixture.componentInstance.serverSearchInputSignal.set('');
      fixture.detectChanges();
      expect(rows()).toHaveLength(10 + ROWS_PER_STEP);
      const counts = await rowCountsPerTask();
      expect(counts.at(-1)).toBe(FIRST_ROWS);
      counts.forEach((count, task) => expect(count - (counts[task - 1] ?? 10 + ROWS_PER_STEP)).toBeLessThanOrEqual(ROWS_PER_STEP));
      expect(names()).toEqual(manyServers(FIRST_ROWS).map((entry) => entry.status!.name));
    });

    it('searches and filters the whole list from wherever it is scrolled', async () => {
      const beta = game('beta', [channel('release', 'main')]);
      store.setGames([alpha, beta]);
      store.setServers(manyServers().map((entry, i) => (i % 2 === 1 ? { ...entry, game: 'beta' } : entry)));
      await open();
      await scrollTo(COUNT * SERVER_ROW_HEIGHT_PX);

      fixture.componentInstance.serverSearchInputSignal.set('server 4998');
      await settle();
      expect(names()).toEqual(['Server 4998']);

      fixture.componentInstance.serverSearchInputSignal.set('');
      fixture.componentInstance.onGameFilterValueChanged(['beta']);
      await settle();
      expect(tableHeight()).toBe((COUNT / 2) * SERVER_ROW_HEIGHT_PX);
      expect(names().at(-1)).toBe('Server 4999');
      expect(names().every((name) => Number(name.slice(-4)) % 2 === 1)).toBe(true);
    });

    it('a reload keeps the scroll position, the rows in view and the selection', async () => {
      store.setGames([alpha]);
      store.setServers(manyServers());
      await open();
      await scrollTo(2000 * SERVER_ROW_HEIGHT_PX);
      await click(rows()[15]);
      const selected = fixture.componentInstance.selectedServerId();
      const before = names();

      store.setServers(manyServers());
      await settle();
      expect(tableArea().scrollTop).toBe(2000 * SERVER_ROW_HEIGHT_PX);
      expect(names()).toEqual(before);
      expect(tableHeight()).toBe(COUNT * SERVER_ROW_HEIGHT_PX);
      expect(fixture.componentInstance.selectedServerId()).toBe(selected);
      expect(rows()[15].classList.contains('selected')).toBe(true);
    });
  });

  describe('refresh cycle', () => {
    afterEach(() => vi.useRealTimers());

    it('reloads on open and every 30 s until the page closes, and on "Refresh"', async () => {
      vi.useFakeTimers();
      fixture = TestBed.createComponent(ServersPageComponent);
      fixture.detectChanges();
      expect(refreshServers).toHaveBeenCalledTimes(1);

      vi.advanceTimersByTime(SERVER_REFRESH_INTERVAL_MS - 1);
      expect(refreshServers).toHaveBeenCalledTimes(1);
      vi.advanceTimersByTime(1);
      expect(refreshServers).toHaveBeenCalledTimes(2);
      // The timer does not wait for a running load.
      store.setServersLoading(true);
      vi.advanceTimersByTime(SERVER_REFRESH_INTERVAL_MS);
      expect(refreshServers).toHaveBeenCalledTimes(3);

      store.setServersLoading(false);
      fixture.detectChanges();
      page().querySelector<HTMLButtonElement>('button.refresh-button')!.click();
      expect(refreshServers).toHaveBeenCalledTimes(4);

      fixture.destroy();
      vi.advanceTimersByTime(SERVER_REFRESH_INTERVAL_MS * 3);
      expect(refreshServers).toHaveBeenCalledTimes(4);
    });
  });

  describe('selection and drawer', () => {
    function isDrawerOpen(): boolean {
      return drawer().classList.contains('mat-drawer-opened');
    }

    it('selects the first shown server once, follows it by id across reloads', async () => {
      store.setGames([alpha]);
      store.setServers([server('x', { name: 'Hidden by search', numplayers: 9 }), server('y', { name: 'Yard', map: 'Yard map' })]);
      fixture = TestBed.createComponent(ServersPageComponent);
      fixture.componentInstance.serverSearchInputSignal.set('yard');
      await settle();
      expect(fixture.componentInstance.selectedServerId()).toBe('y');
      expect(isDrawerOpen()).toBe(true);
      expect(drawer().querySelector('.drawer-map')?.textContent).toBe('Yard map');
      expect(drawer().querySelector<HTMLImageElement>('img.drawer-icon')?.width).toBe(50);
      expect(rows()[0].classList.contains('selected')).toBe(true);

      // Later lists never move the selection, and a hidden selected server stays shown.
      fixture.componentInstance.serverSearchInputSignal.set('');
      await settle();
      expect(drawer().querySelector('.drawer-map')?.textContent).toBe('Yard map');
      fixture.componentInstance.serverSearchInputSignal.set('hidden');
      await settle();
      expect(drawer().querySelector('.drawer-map')?.textContent).toBe('Yard map');

      store.setServers([server('x', { name: 'Hidden by search' })]);
      await settle();
      expect(actionButton()).toBeNull();
      expect(fixture.componentInstance.selectedServerId()).toBe('y');

      store.setServers([server('y', { name: 'Yard', map: 'Yard map 2' })]);
      await settle();
      expect(drawer().querySelector('.drawer-map')?.textContent).toBe('Yard map 2');
    });

    it('opens on another row, closes and deselects on the selected row, and ignores unselectable rows', async () => {
      store.setGames([alpha]);
      store.setServers([
        server('a', { name: 'A', map: 'Map A', numplayers: 3 }),
        server('b', { name: 'B', map: 'Map B', numplayers: 2 }),
        server('n', { name: 'Null region', map: 'Map N', numplayers: 1 }, { region: null as unknown as string }),
      ]);
      await open();
      expect(drawer().querySelector('.drawer-map')?.textContent).toBe('Map A');

      await click(rows()[1]);
      expect(isDrawerOpen()).toBe(true);
      expect(drawer().querySelector('.drawer-map')?.textContent).toBe('Map B');
      expect(rows().map((row) => row.classList.contains('selected'))).toEqual([false, true, false]);

      await click(rows()[1]);
      expect(isDrawerOpen()).toBe(false);
      expect(fixture.componentInstance.selectedServerId()).toBeUndefined();

      await click(rows()[0]);
      expect(isDrawerOpen()).toBe(true);
      await click(rows()[2]);
      expect(isDrawerOpen()).toBe(true);
      expect(drawer().querySelector('.drawer-map')?.textContent).toBe('Map A');
    });

    it('lists players of team 1 then team 0 by score, with "???" for an unnamed team', async () => {
      store.setGames([alpha]);
      store.setServers([
        server('t', {
          name: 'Teams',
          teams: [{ name: 'Reds' }],
          players: [
            { nick: 'r-low', team: 0, score: 2 },
            { nick: 'r-high', team: 0, score: 7 },
            { nick: 'third team', team: 2, score: 99 },
          ],
        }),
      ]);
      await open();
      const teams = Array.from(drawer().querySelectorAll('.team'));
      expect(teams.map((team) => team.querySelector('.team-name')?.textContent)).toEqual(['???', 'Reds']);
      expect(teams.map((team) => Array.from(team.querySelectorAll('.player-nick')).map((nick) => nick.textContent))).toEqual([
        [],
        ['r-high', 'r-low'],
      ]);
      expect(Array.from(teams[1].querySelector('.player-header')!.children).map((part) => part.textContent)).toEqual(['Player', 'Score']);
      expect(drawer().textContent).not.toContain('third team');
    });

    it('shows no player lists without players', async () => {
      store.setGames([alpha]);
      store.setServers([server('t', { name: 'Empty', teams: [{ name: 'Reds' }, { name: 'Blues' }] })]);
      await open();
      expect(actionButton()).not.toBeNull();
      expect(drawer().querySelector('.team-lists')).toBeNull();
    });
  });

  describe('drawer action', () => {
    it('installs through the channel index of the server channel, or notes why not', async () => {
      store.setGames([alpha]);
      store.setServers([server('s', { name: 'S' }, { channel: 'test' })]);
      await open();
      expect(actionButton()?.textContent?.trim()).toBe('Install');
      await click(actionButton()!);
      expect(supervisor.installGame).toHaveBeenCalledWith(store.games()[0], 1, false);

      store.setOfflineMode(true);
      await settle();
      expect(actionButton()?.disabled).toBe(true);
      expect(notes()).toEqual(['Cannot install in offline mode']);

      store.setInstalledGame(alpha, alpha.channels[1]);
      await settle();
      expect(notes()).toEqual(['A game is being installed already']);
    });

    it('offers an import-only game for import, also offline', async () => {
      store.setGames([game('legacy', [channel('r', 'main')], { data: { 'application.isservicable': 'false' } })]);
      store.setOfflineMode(true);
      store.setServers([server('s', { name: 'S' }, { game: 'legacy' })]);
      await open();
      expect(actionButton()?.textContent?.trim()).toBe('Import');
      expect(actionButton()?.disabled).toBe(false);
      expect(notes()).toEqual([]);
      await click(actionButton()!);
      expect(supervisor.importGame).toHaveBeenCalledWith(store.games()[0], 0);
    });

    it('updates an outdated installed channel', async () => {
      store.setGames([game('alpha', [channel('release', 'main', { installedVersion: '1.0.0.0' })])]);
      store.setServers([server('s', { name: 'S' })]);
      await open();
      expect(actionButton()?.textContent?.trim()).toBe('Update');
      await click(actionButton()!);
      expect(supervisor.installGame).toHaveBeenCalledWith(store.games()[0], 0, true);
    });

    it('joins through the installed channel with the address, port and password flag', async () => {
      const imported = channel('release', 'main', { installedVersion: '0.0.0.0' });
      store.setGames([game('alpha', [imported])]);
      store.setServers([server('s', { name: 'S', password: true }, { address: 'play.example.test', port: 0 })]);
      await open();
      expect(actionButton()?.textContent?.trim()).toBe('Join');
      await click(actionButton()!);
      expect(joinServer).toHaveBeenCalledWith(store.games()[0], store.games()[0].channels[0], 'play.example.test', 0, true);

      // A failure the game service did not handle is logged, not left unhandled.
      const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
      joinServer.mockReturnValueOnce(Promise.reject(new Error('no runner')));
      await click(actionButton()!);
      expect(logged).toHaveBeenCalledWith('The server could not be joined:', expect.stringContaining('no runner'));
      logged.mockRestore();
    });

    it.each([
      ['an account game with nobody signed in', { numplayers: 1 }, true, '', 'Log in to play on this server'],
      ['no nickname', { numplayers: 1 }, true, 'no nickname', 'Set your nickname to play'],
      ['a full server', { numplayers: 64, maxplayers: 64 }, false, '', 'Server is full'],
      ['1000 players without a maximum', { numplayers: 1000 }, false, '', 'Server is full'],
    ])('disables "Join" for %s', async (_case, status, accountGame, nickname, note) => {
      if (nickname) store.setNickname('');
      store.setGames([game('alpha', [channel('release', 'main', { installedVersion: '1.0.0.1' })], { isAccountRequired: accountGame })]);
      store.setServers([server('s', { name: 'S', ...status })]);
      await open();
      expect(actionButton()?.textContent?.trim()).toBe('Join');
      expect(actionButton()?.disabled).toBe(true);
      expect(notes()).toEqual([note]);
      const page = fixture.componentInstance;
      page.runDrawerAction(page.selectedServer()!, shownDrawerAction(page.selectedServer()!, page.drawerConditions()));
      expect(joinServer).not.toHaveBeenCalled();
    });

    it('lets a signed-in user join an account game', async () => {
      store.setUsername('pilot');
      store.setGames([game('cvf', [channel('live', 'main', { installedVersion: '1.0.0.1' })], { isAccountRequired: true })]);
      store.setServers([server('s', { name: 'S', numplayers: 999 }, { game: 'cvf' })]);
      await open();
      expect(actionButton()?.disabled).toBe(false);
      expect(notes()).toEqual([]);
    });
  });
});
