import { ChangeDetectionStrategy, Component, computed, DestroyRef, effect, inject, NgZone, signal, untracked } from '@angular/core';
import { takeUntilDestroyed } from '@angular/core/rxjs-interop';
import { FormControl, ReactiveFormsModule } from '@angular/forms';
import { MatButtonModule } from '@angular/material/button';
import { MatFormFieldModule } from '@angular/material/form-field';
import { MatIconModule } from '@angular/material/icon';
import { MatMenuModule } from '@angular/material/menu';
import { MatSelectModule } from '@angular/material/select';
import { MatTooltipModule } from '@angular/material/tooltip';
import { defer, Observable, take } from 'rxjs';

import { NewsItemComponent } from '../../frame/news-item/news-item';
import { isWebAddress } from '../../frame/news-item/web-address';
import { errorText } from '../../frame/shared/error-text';
import { VersionLessThanPipe } from '../../frame/shared/version-less-than.pipe';
import { GameService } from '../../games/game.service';
import { SettingsDialogComponent, SettingsDialogData, SettingsDialogResult } from '../../games/settings-dialog/settings-dialog';
import { SupervisorService } from '../../install/supervision/supervisor.service';
import {
  UninstallFailedDialogComponent,
  UninstallFailedDialogData,
} from '../../install/supervision/uninstall-failed-dialog/uninstall-failed-dialog';
import { UninstallService } from '../../install/uninstall/uninstall.service';
import { ApplicationRecord, ChannelRecord, ExtendedDataName } from '../../services/catalogue-records';
import { CatalogueService } from '../../services/catalogue.service';
import { ConfirmDialog, ConfirmDialogData } from '../../services/dialogs/confirm-dialog';
import { DesktopService } from '../../services/desktop.service';
import { DialogService } from '../../services/dialogs/dialog.service';
import { LoadingOverlay } from '../../services/dialogs/loading-overlay';
import { openMessage } from '../../services/dialogs/message-dialog';
import { StoreService } from '../../services/store.service';
import { gameColour, hasUpdate, isInstalled, isUpdatable } from './channel-state';
import { GameStatsComponent } from './game-stats/game-stats';

/** How often the page reloads the server list while it is shown. */
export const SERVER_REFRESH_INTERVAL_MS = 30000;

const NO_GAME_SELECTED = 'There is no game selected.';

/** Closing the settings dialog without saving gives no result. */
function isSettingsResult(value: unknown): value is SettingsDialogResult {
  return typeof value === 'object' && value !== null && 'isSuccess' in value;
}

/**
 * The games: a tile per game across the top and, for the selected game and
 * release channel, what can be done with it. The page keeps only the
 * selection; everything else comes from the store and goes to the services.
 */
@Component({
  selector: 'app-games-page',
  imports: [
    ReactiveFormsModule,
    MatButtonModule,
    MatFormFieldModule,
    MatIconModule,
    MatMenuModule,
    MatSelectModule,
    MatTooltipModule,
    LoadingOverlay,
    NewsItemComponent,
    GameStatsComponent,
    VersionLessThanPipe,
  ],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './games-page.html',
  styleUrl: './games-page.scss',
})
export class GamesPageComponent {
  private readonly store = inject(StoreService);
  private readonly catalogueService = inject(CatalogueService);
  private readonly supervisorService = inject(SupervisorService);
  private readonly uninstallService = inject(UninstallService);
  private readonly gameService = inject(GameService);
  private readonly desktop = inject(DesktopService);
  private readonly dialog = inject(DialogService);

  readonly games = this.store.games;
  readonly isLoading = this.store.isGamesLoading;
  readonly isOfflineMode = this.store.isOfflineMode;
  readonly isNicknameSet = this.store.isNicknameSet;
  readonly installStatus = this.store.installStatus;
  readonly isLoggedIn = computed(() => this.store.username() !== '');
  readonly isInstalling = computed(() => this.installStatus() !== null);
  /** One install, update, import, uninstall, unlink or install folder move at a time, whichever came first. */
  readonly isInstallWorkRunning = this.store.isInstallWorkRunning;
  readonly hasUpdates = computed(() => this.games().map((game) => game.channels.some(hasUpdate)));

  readonly selectedGame = signal<ApplicationRecord | undefined>(undefined);
  readonly selectedChannel = new FormControl<number>(0, { nonNullable: true });
  /** The control's value as a signal, so that the view follows it. */
  private readonly channelIndex = signal(0);
  readonly currentChannel = computed<ChannelRecord | undefined>(() => this.selectedGame()?.channels[this.channelIndex()]);

  readonly refreshServerInterval: ReturnType<typeof setInterval>;

  // For the view.
  readonly isInstalled = isInstalled;
  readonly isUpdatable = isUpdatable;
  readonly gameColour = gameColour;

  /** "Install" is offered, but the game can only be imported. */
  readonly isImportOnly = computed(() => this.selectedGame()?.data?.[ExtendedDataName.isServiceable] === 'false');
  readonly isPlayDisabled = computed(
    () => !this.isNicknameSet() || (this.selectedGame()?.isAccountRequired === true && !this.isLoggedIn()),
  );
  readonly playTooltip = computed(() => (this.isNicknameSet() ? 'Log in to play this game online' : 'Set your nickname to play'));
  readonly isInstallDisabled = computed(() => this.isImportOnly() || this.isInstallWorkRunning() || this.isOfflineMode());
  readonly installTooltip = computed(() => {
    if (this.isImportOnly()) return 'This game can only be imported';
    if (this.isOfflineMode()) return 'Cannot install in offline mode';
    return '';
  });

  constructor() {
    const destroyRef = inject(DestroyRef);

    this.selectedChannel.valueChanges.pipe(takeUntilDestroyed()).subscribe((index) => {
      this.channelIndex.set(index);
      const channel = this.selectedGame()?.channels[index];
      if (channel !== undefined) this.store.setGameChannel(channel.id);
    });

    // A new list (catalogue, news, icons, an install record) keeps or restores the selection.
    effect(() => {
      const games = this.games();
      untracked(() => this.reselectCurrentOrFirstGame(games, this.store.gameTab(), this.store.gameChannel()));
    });

    // Outside the zone, so that a timer that never ends does not keep the application from counting as stable.
    this.refreshServerInterval = inject(NgZone).runOutsideAngular(() =>
      setInterval(() => this.catalogueService.refreshServers(), SERVER_REFRESH_INTERVAL_MS),
    );
    destroyRef.onDestroy(() => clearInterval(this.refreshServerInterval));
  }

  selectGame(game: ApplicationRecord): void {
    this.selectedGame.set(game);
    this.setChannel(0, true);
    this.store.setGameTab(game.id);
  }

  installGame(isUpdate = false): void {
    this.supervisorService.installGame(this.selectedGame(), this.selectedChannel.value, isUpdate);
  }

  importGame(): void {
    this.supervisorService.importGame(this.selectedGame(), this.selectedChannel.value);
  }

  playOnline(game: ApplicationRecord | undefined): void {
    if (game === undefined) return;
    // The best server is chosen once the list has arrived, for the selection of that moment.
    void this.gameService.playOnline(game, () => {
      const selected = this.selectedGame();
      const channel = this.currentChannel();
      return selected && channel ? { game: selected, channel } : undefined;
    });
  }

  playSinglePlayer(game: ApplicationRecord | undefined, channel: ChannelRecord | undefined): void {
    if (game === undefined || channel === undefined) return;
    void this.gameService.startGame(game, channel);
  }

  openSettings(): void {
    const game = this.selectedGame();
    const channel = this.currentChannel();
    if (game === undefined || channel === undefined) {
      openMessage(this.dialog, 'Failed to open settings', NO_GAME_SELECTED);
      return;
    }
    this.dialog
      .open<SettingsDialogComponent, SettingsDialogData, SettingsDialogResult>(SettingsDialogComponent, {
        data: { game, channel },
      })
      .afterClosed()
      .subscribe((result: unknown) => {
        if (!isSettingsResult(result) || result.isSuccess === 1) return;
        const title = result.isSuccess === -1 ? 'Failed to open settings' : 'Failed to save settings';
        openMessage(this.dialog, title, result.message == null ? '' : String(result.message));
      });
  }

  checkForUpdates(): void {
    // The store's loading flag puts the overlay over the page meanwhile.
    this.catalogueService
      .loadGames()
      .pipe(take(1))
      .subscribe({ error: (failure: unknown) => console.error('The games could not be loaded again:', errorText(failure)) });
  }

  openInstallFolder(): void {
    void this.gameService.openInstallFolder(this.selectedGame(), this.currentChannel());
  }

  openDocumentsFolder(): void {
    void this.gameService.openDocumentsFolder(this.selectedGame(), this.currentChannel());
  }

  openScreenshotsFolder(): void {
    void this.gameService.openScreenshotsFolder(this.selectedGame(), this.currentChannel());
  }

  uninstallGame(): void {
    const name = this.selectedGame()?.name ?? '';
    this.dialog
      .open<ConfirmDialog, ConfirmDialogData, boolean>(ConfirmDialog, {
        data: { title: 'Uninstall game', message: `Are you sure you want to uninstall ${name}?` },
      })
      .afterClosed()
      .subscribe((answer) => {
        if (answer === true) this.doUninstall(this.selectedGame());
      });
  }

  doUninstall(game: ApplicationRecord | undefined): void {
    if (game === undefined) {
      openMessage(this.dialog, 'Uninstall failed', NO_GAME_SELECTED);
      return;
    }
    const channelIndex = this.selectedChannel.value;
    if (this.refusedWhileInstallWorkRuns('Uninstall failed')) return;
    defer(() => this.uninstallService.uninstallGame(game, channelIndex))
      .pipe(take(1))
      .subscribe({
        next: () => openMessage(this.dialog, 'Uninstall complete', `${game.name} has been removed successfully.`),
        error: (failure: unknown) => this.offerBrokenInstallRemoval(game, channelIndex, errorText(failure)),
      });
  }

  unlinkGame(): void {
    const game = this.selectedGame();
    if (game === undefined) {
      openMessage(this.dialog, 'Unlink failed', NO_GAME_SELECTED);
      return;
    }
    let unlinked: Observable<void>;
    try {
      unlinked = this.uninstallService.unlinkGame(game, this.selectedChannel.value);
    } catch (failure) {
      openMessage(this.dialog, 'Unlink failed', errorText(failure));
      return;
    }
    // Success only once the record is kept.
    unlinked.pipe(take(1)).subscribe({
      next: () => openMessage(this.dialog, 'Unlink success', 'The game has been unlinked successfully.'),
      error: (failure: unknown) => openMessage(this.dialog, 'Unlink failed', errorText(failure)),
    });
  }

  openURL(uri: string): void {
    // Links come from the catalogue: only web addresses reach the system's opener.
    if (!isWebAddress(uri)) {
      console.warn('Not opening a link that is not a web address');
      return;
    }
    this.desktop.openPath(uri);
  }

  reselectCurrentOrFirstGame(games: readonly ApplicationRecord[], storedGameId: string, storedChannelId: string): void {
    const selected = this.selectedGame();
    let index = 0;
    if (selected !== undefined) {
      index = games.findIndex((game) => game.id === selected.id);
    } else if (storedGameId !== '') {
      index = games.findIndex((game) => game.id === storedGameId);
    }
    this.selectedGame.set(games[index] ?? games[0]);

    if (!this.selectCachedChannel(storedChannelId)) {
      this.preventUnreachableChannelSelection();
    }
  }

  /** Selects the stored channel when the selected game has it, without storing it again; false when it does not. */
  selectCachedChannel(storedChannelId: string): boolean {
    const game = this.selectedGame();
    if (game === undefined || storedChannelId === '') return false;
    const index = game.channels.findIndex((channel) => channel.id === storedChannelId);
    if (index < 0) return false;
    this.setChannel(index, false);
    return true;
  }

  /** Falls back to the first channel when the current index names none; a valid index stays, whichever channel it now names. */
  preventUnreachableChannelSelection(): void {
    if (this.selectedGame()?.channels[this.selectedChannel.value] === undefined) {
      this.setChannel(0, true);
    }
  }

  private offerBrokenInstallRemoval(game: ApplicationRecord, channelIndex: number, message: string): void {
    this.dialog
      .open<UninstallFailedDialogComponent, UninstallFailedDialogData, true | ''>(UninstallFailedDialogComponent, {
        data: { title: 'Uninstall failed', message },
      })
      .afterClosed()
      .subscribe((answer) => {
        if (answer !== true || this.refusedWhileInstallWorkRuns('Uninstall failed')) return;
        defer(() => this.uninstallService.uninstallGame(game, channelIndex, true))
          .pipe(take(1))
          .subscribe({
            error: (failure: unknown) => openMessage(this.dialog, 'Uninstall failed', errorText(failure)),
          });
      });
  }

  /**
   * Reports and answers true while an install, import or install folder move
   * runs, or while the record of installed games cannot be written (then an
   * uninstall removes nothing, and no removal of a broken install is offered).
   */
  private refusedWhileInstallWorkRuns(title: string): boolean {
    const refusal = this.store.installWorkRefusal();
    if (refusal === null) return false;
    openMessage(this.dialog, title, `Error: ${refusal}`);
    return true;
  }

  /** Sets the channel index; an announced change also stores the channel as the one to show next time. */
  private setChannel(index: number, announce: boolean): void {
    this.selectedChannel.setValue(index, { emitEvent: announce });
    this.channelIndex.set(index);
  }
}
