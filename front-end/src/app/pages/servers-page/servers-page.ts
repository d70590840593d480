import {
  afterNextRender,
  ChangeDetectionStrategy,
  Component,
  computed,
  DestroyRef,
  effect,
  ElementRef,
  inject,
  OnDestroy,
  OnInit,
  signal,
  untracked,
  viewChild,
} from '@angular/core';
import { takeUntilDestroyed } from '@angular/core/rxjs-interop';
import { FormControl, ReactiveFormsModule } from '@angular/forms';
import { MatButton, MatIconButton } from '@angular/material/button';
import { MatIcon } from '@angular/material/icon';
import { MatProgressBar } from '@angular/material/progress-bar';
import { MatDrawer, MatDrawerContainer, MatDrawerContent } from '@angular/material/sidenav';
import { MatSlideToggle } from '@angular/material/slide-toggle';
import {
  MatCell,
  MatColumnDef,
  MatHeaderCell,
  MatHeaderCellDef,
  MatHeaderRow,
  MatHeaderRowDef,
  MatNoDataRow,
  MatRow,
  MatTable,
} from '@angular/material/table';
import { MatTooltip } from '@angular/material/tooltip';

import { errorText } from '../../frame/shared/error-text';
import { InstalledServerChannelPipe } from '../../frame/shared/installed-server-channel.pipe';
import { VersionLessThanPipe } from '../../frame/shared/version-less-than.pipe';
import { GameService } from '../../games/game.service';
import { SupervisorService } from '../../install/supervision/supervisor.service';
import { CatalogueService } from '../../services/catalogue.service';
import { ApplicationRecord, ChannelRecord } from '../../services/catalogue-records';
import { ServerEntry } from '../../services/server-entry';
import { ServerPlayer } from '../../services/server-record';
import { StoreService } from '../../services/store.service';
import { InputSearchComponent } from './filters/input-search/input-search';
import { SelectFilterComponent } from './filters/select-filter/select-filter';
import { SpeedInfoComponent } from './filters/speed-info/speed-info';
import {
  drawerAction,
  DrawerAction,
  DrawerConditions,
  isSafeServer,
  isServerFull,
  nextTask,
  serverChannelIndex,
  ServerEntriesBuilder,
} from './server-entries';
import { filteredServers, serverGames, serverRegions, storeGameExclusions, storeRegionExclusions } from './server-filters';
import { TypedCellDefDirective, TypedRowDefDirective } from './typed-table-defs';
import { firstVisibleRow, renderedRange, rowsToMake, ROWS_PER_STEP, sameRange, SERVER_ROW_HEIGHT_PX } from './rendered-rows';

/** How often the list reloads while the page is shown. */
export const SERVER_REFRESH_INTERVAL_MS = 30000;

/** Height of the table's header row in px (held there by the style sheet). */
const HEADER_HEIGHT_PX = 56;

/** The heading of a team the server does not name. */
const UNNAMED_TEAM = '???';

/** One column of the drawer's player lists. */
export interface TeamList {
  index: number;
  name: string;
  players: ServerPlayer[];
}

/** The server browser: the listed servers, their filters, and the selected server in a side drawer. */
@Component({
  selector: 'app-servers-page',
  imports: [
    InputSearchComponent,
    InstalledServerChannelPipe,
    MatButton,
    MatCell,
    MatColumnDef,
    MatDrawer,
    MatDrawerContainer,
    MatDrawerContent,
    MatHeaderCell,
    MatHeaderCellDef,
    MatHeaderRow,
    MatHeaderRowDef,
    MatIcon,
    MatIconButton,
    MatNoDataRow,
    MatProgressBar,
    MatRow,
    MatSlideToggle,
    MatTable,
    MatTooltip,
    ReactiveFormsModule,
    SelectFilterComponent,
    SpeedInfoComponent,
    TypedCellDefDirective,
    TypedRowDefDirective,
    VersionLessThanPipe,
  ],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './servers-page.html',
  styleUrl: './servers-page.scss',
})
export class ServersPageComponent implements OnInit, OnDestroy {
  private readonly store = inject(StoreService);
  private readonly appStateService = inject(CatalogueService);
  private readonly supervisorService = inject(SupervisorService);
  private readonly gameService = inject(GameService);

  /** The name filter's text; the search field writes into it. */
  readonly serverSearchInputSignal = signal('');
  readonly isDetailsShown = new FormControl(this.store.isServerdetailsShown(), { nonNullable: true });
  readonly selectedServerId = signal<string | undefined>(undefined);
  /** The side drawer; it is open when the page opens. */
  private readonly drawer = viewChild.required(MatDrawer);
  /** The scrolling area of the table. */
  private readonly tableArea = viewChild.required<ElementRef<HTMLElement>>('tableArea');
  private refreshServerInterval: ReturnType<typeof setInterval> | undefined;
  /** How far the table is scrolled down and how high its area is, in px. */
  private readonly scrollTop = signal(0);
  private readonly viewHeight = signal(0);

  // Read once: the filters start from these and report changes on their own.
  readonly initialExcludedGameOptions: readonly string[] = [...this.store.excludedServerGames()];
  readonly initialExcludedRegionOptions: readonly string[] = [...this.store.excludedServerRegions()];

  readonly isLoading = this.store.isServersLoading;
  readonly isOfflineMode = this.store.isOfflineMode;
  readonly isNicknameSet = this.store.isNicknameSet;
  readonly isServerdetailsShown = this.store.isServerdetailsShown;

  readonly displayedColumns = computed(() => {
    const columns = ['icon', 'name', 'map', 'players'];
    return this.isServerdetailsShown() ? [...columns, 'speed'] : columns;
  });
  readonly isLoggedIn = computed(() => this.store.username() !== '');
  // For the view.
  readonly drawerAction = drawerAction;
  readonly isInstalling = computed(() => this.store.installStatus() !== null);
  /** The rows of the newest server list whose rows are all made; they are made in slices. */
  private readonly entries = signal<ServerEntry[]>([]);
  readonly servers = this.entries.asReadonly();
  /** True while the rows of a newer list are being made; the rows shown stay until then. */
  readonly isBuilding = signal(false);
  private readonly builder = new ServerEntriesBuilder((entries) => {
    this.entries.set(entries);
    this.isBuilding.set(false);
  });
  readonly serverGames = computed(() => serverGames(this.servers()));
  readonly serverRegions = computed(() => serverRegions(this.servers()));
  readonly filteredServers = computed(() =>
    filteredServers(this.servers(), this.serverSearchInputSignal(), this.store.excludedServerGames(), this.store.excludedServerRegions()),
  );
  readonly rowHeight = SERVER_ROW_HEIGHT_PX;
  /** The rows of `filteredServers` wanted: those in view and a few beyond. */
  private readonly wantedRange = computed(
    () => renderedRange(this.filteredServers().length, this.scrollTop(), this.viewHeight(), HEADER_HEIGHT_PX, SERVER_ROW_HEIGHT_PX),
    { equal: sameRange },
  );
  /**
   * The page is made over several tasks the window answers between: its
   * first frame has the drawer, the search field and the refresh button;
   * the filters and the details switch come in the next task, the table in
   * the one after, its rows in the tasks after that.
   */
  private readonly shownParts = signal(0);
  readonly areFiltersShown = computed(() => this.shownParts() >= 1);
  readonly isTableShown = computed(() => this.shownParts() >= 2);
  private isDestroyed = false;
  private readonly tableShown = (async () => {
    for (let part = 1; part <= 2; part += 1) {
      await nextTask();
      if (this.isDestroyed) return;
      this.shownParts.set(part);
    }
  })();
  /** The keys (`trackServer`) of the rows made, and the columns they were made with. */
  private madeRows = new Set<string>();
  private madeColumns: readonly string[] = [];
  /** Counts the tasks in which more rows were let in while the table is filling. */
  private readonly fillingTask = signal(0);
  /** The next of those tasks, while one is due. */
  private nextFillingTask: Promise<void> | null = null;
  /**
   * The rows of `filteredServers` made now: the wanted ones, but no more
   * than `ROWS_PER_STEP` that are not made yet per task (none before the
   * task after the table's), so that filling the table never holds the
   * page; the others come in the tasks after.
   */
  private readonly renderedRange = computed(
    () => {
      this.fillingTask();
      const columns = this.displayedColumns();
      if (columns !== this.madeColumns) {
        // A change of columns makes every row anew.
        this.madeRows = new Set();
        this.madeColumns = columns;
      }
      const list = this.filteredServers();
      return rowsToMake(
        this.wantedRange(),
        firstVisibleRow(this.scrollTop(), HEADER_HEIGHT_PX, SERVER_ROW_HEIGHT_PX),
        (index) => this.madeRows.has(this.trackServer(index, list[index])),
        // The first rows come in the task after the table's.
        this.fillingTask() > 0 ? ROWS_PER_STEP : 0,
      );
    },
    { equal: sameRange },
  );
  readonly renderedServers = computed(() => {
    const { start, end } = this.renderedRange();
    const rows = this.filteredServers().slice(start, end);
    this.madeRows = new Set(rows.map((entry, index) => this.trackServer(index, entry)));
    return rows;
  });
  /** The height of the rows not made, above and below those that are. */
  readonly spaceAbove = computed(() => this.renderedRange().start * SERVER_ROW_HEIGHT_PX);
  readonly spaceBelow = computed(() => (this.filteredServers().length - this.renderedRange().end) * SERVER_ROW_HEIGHT_PX);
  /**
   * A row stays the same row across reloads and scrolling while its server
   * (and the address its response time is for) stays, so that a reload does
   * not remake what is on screen.
   */
  readonly trackServer = (_index: number, entry: ServerEntry): string => `${entry.id}\u0000${entry.address}`;

  readonly selectedServer = computed(() => {
    const id = this.selectedServerId();
    if (id === undefined) {
      return undefined;
    }
    const entry = this.servers().find((server) => server.id === id);
    return entry !== undefined && isSafeServer(entry) ? entry : undefined;
  });
  readonly isLoginRequired = computed(() => this.selectedServer()?.gameRef?.isAccountRequired === true && !this.isLoggedIn());
  readonly isServerFull = computed(() => {
    const server = this.selectedServer();
    return server !== undefined && isServerFull(server);
  });
  /** What decides, besides the server's installed channel, which action the drawer offers and whether it runs. */
  readonly drawerConditions = computed((): DrawerConditions => ({
    isInstalling: this.isInstalling(),
    isInstallWorkRunning: this.store.isInstallWorkRunning(),
    isOfflineMode: this.isOfflineMode(),
    isNicknameSet: this.isNicknameSet(),
    isLoginRequired: this.isLoginRequired(),
    isServerFull: this.isServerFull(),
  }));
  /** The selected server's players by team: team 1 on the left, team 0 on the right. */
  readonly teamLists = computed((): TeamList[] => {
    const status = this.selectedServer()?.status;
    if (status === undefined || status.players.length === 0) {
      return [];
    }
    return [1, 0].map((index) => ({
      index,
      name: status.teams?.[index]?.name ?? UNNAMED_TEAM,
      players: status.players.filter((player) => player.team === index),
    }));
  });

  constructor() {
    // Each new list or catalogue makes its rows anew; a build still under way for an older one is dropped.
    effect(() => {
      const servers = this.store.servers();
      const games = this.store.games();
      untracked(() => {
        this.isBuilding.set(true);
        this.builder.start(servers, games);
      });
    });

    // While rows wanted are not made yet, more are let in in the next task.
    effect(() => {
      const short = this.isTableShown() && !sameRange(this.renderedRange(), this.wantedRange());
      if (short && this.nextFillingTask === null) {
        this.nextFillingTask = nextTask().then(() => {
          this.nextFillingTask = null;
          if (!this.isDestroyed) this.fillingTask.update((task) => task + 1);
        });
      }
    });

    // The first server listed is selected once per visit, as soon as there is one and the table is shown:
    // the drawer's content is not made in the page's first frame either.
    const firstSelection = effect(() => {
      const first = this.isTableShown() ? this.filteredServers()[0] : undefined;
      if (first !== undefined) {
        untracked(() => this.selectedServerId.set(first.id));
        firstSelection.destroy();
      }
    });

    const destroyRef = inject(DestroyRef);
    this.isDetailsShown.valueChanges.pipe(takeUntilDestroyed(destroyRef)).subscribe((shown) => this.store.setServerdetailsShown(shown));

    afterNextRender(() => {
      const area = this.tableArea().nativeElement;
      this.viewHeight.set(area.clientHeight);
      if (typeof ResizeObserver === 'undefined') return;
      const observer = new ResizeObserver(() => this.viewHeight.set(area.clientHeight));
      observer.observe(area);
      destroyRef.onDestroy(() => observer.disconnect());
    });
  }

  ngOnInit(): void {
    this.refreshServers();
    this.refreshServerInterval = setInterval(() => this.refreshServers(), SERVER_REFRESH_INTERVAL_MS);
  }

  ngOnDestroy(): void {
    this.builder.stop();
    this.isDestroyed = true;
    clearInterval(this.refreshServerInterval);
    this.refreshServerInterval = undefined;
  }

  /**
   * Settles once the table is shown, the rows of the newest list are made
   * (or their build was dropped) and the task that lets in more rows, if
   * one is due, has run.
   */
  async rowsSettled(): Promise<void> {
    await this.tableShown;
    await this.builder.settled();
    await this.nextFillingTask;
  }

  refreshServers(): void {
    this.appStateService.refreshServers();
  }

  onTableScrolled(): void {
    this.scrollTop.set(this.tableArea().nativeElement.scrollTop);
  }

  isSafeServer(entry: ServerEntry): boolean {
    return isSafeServer(entry);
  }

  isSelected(entry: ServerEntry): boolean {
    return entry.id === this.selectedServer()?.id;
  }

  /** A click on the selected server's row closes the drawer, any other opens it. */
  onRowClicked(entry: ServerEntry): void {
    void (this.isSelected(entry) ? this.drawer().close() : this.drawer().open());
    this.onServerClicked(entry);
  }

  onServerClicked(entry: ServerEntry): void {
    if (!isSafeServer(entry)) {
      return;
    }
    this.selectedServerId.set(this.isSelected(entry) ? undefined : entry.id);
  }

  installGame(entry: ServerEntry, isUpdate = false): void {
    const game = entry.gameRef;
    if (game !== undefined) {
      this.supervisorService.installGame(game, serverChannelIndex(game, entry), isUpdate);
    }
  }

  importGame(entry: ServerEntry): void {
    const game = entry.gameRef;
    if (game !== undefined) {
      this.supervisorService.importGame(game, serverChannelIndex(game, entry));
    }
  }

  runDrawerAction(entry: ServerEntry, action: DrawerAction): void {
    if (action.disabled) {
      return;
    }
    switch (action.kind) {
      case 'Import':
        this.importGame(entry);
        break;
      case 'Install':
        this.installGame(entry);
        break;
      case 'Update':
        this.installGame(entry, true);
        break;
      case 'Join':
        if (entry.gameRef !== undefined && action.channel !== undefined) {
          this.joinServer(entry.gameRef, action.channel, entry.address, entry.port, entry.status.password === true);
        }
        break;
    }
  }

  onGameFilterValueChanged(tickedIds: string[]): void {
    storeGameExclusions(this.store, this.serverGames(), tickedIds);
  }

  onRegionFilterValueChanged(tickedIds: string[]): void {
    storeRegionExclusions(this.store, this.serverRegions(), tickedIds);
  }

  /** Starts the game connected to the server; the game service reports its own failures. */
  joinServer(game: ApplicationRecord, channel: ChannelRecord, address: string, port: number, passworded: boolean): void {
    this.gameService
      .joinServer(game, channel, address, port, passworded)
      .catch((error: unknown) => console.error('The server could not be joined:', errorText(error)));
  }
}
