import { ChangeDetectionStrategy, Component, computed, inject, signal } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MatChipsModule } from '@angular/material/chips';
import { MatDialogModule } from '@angular/material/dialog';
import { MatFormFieldModule } from '@angular/material/form-field';
import { MatIconModule } from '@angular/material/icon';
import { MatInputModule } from '@angular/material/input';
import { MatProgressSpinnerModule } from '@angular/material/progress-spinner';
import { MatTooltipModule } from '@angular/material/tooltip';
import { take } from 'rxjs';

import { AutoResizeFontDirective } from '../../frame/shared/auto-resize-font.directive';
import { errorText } from '../../frame/shared/error-text';
import { FilesizePipe } from '../../frame/shared/filesize.pipe';
import { DesktopService } from '../../services/desktop.service';
import { BaseDialog } from '../../services/dialogs/base-dialog';
import { LoadingOverlay } from '../../services/dialogs/loading-overlay';
import { StoreService } from '../../services/store.service';
import { GamePathsService } from '../game-files/game-paths.service';
import { InstallBaseService } from '../game-files/install-base.service';
import { LauncherSettingsService } from './launcher-settings.service';

/** The launcher's own settings: the install base folder and the temporary package files. */
@Component({
  selector: 'app-launcher-settings-dialog',
  imports: [
    MatDialogModule,
    MatButtonModule,
    MatChipsModule,
    MatFormFieldModule,
    MatIconModule,
    MatInputModule,
    MatProgressSpinnerModule,
    MatTooltipModule,
    AutoResizeFontDirective,
    FilesizePipe,
    LoadingOverlay,
  ],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './launcher-settings-dialog.html',
  styleUrl: './launcher-settings-dialog.scss',
})
export class LauncherSettingsDialogComponent extends BaseDialog {
  private readonly store = inject(StoreService);
  private readonly paths = inject(GamePathsService);
  private readonly installBase = inject(InstallBaseService);
  private readonly desktop = inject(DesktopService);
  private readonly launcherSettingsService = inject(LauncherSettingsService);

  /** The stored base folder when the dialog opened; empty means the default. */
  readonly initialFolder = signal(this.store.gameInstallBasePath());
  /** The base folder chosen here; empty means the default. */
  readonly selectedFolder = signal(this.store.gameInstallBasePath());
  /** The application's local-data folder, once the platform has named it. */
  readonly defaultFolder = signal('');
  readonly isLoading = signal(false);
  readonly isCacheSizeCalculating = signal(false);
  readonly cacheSize = signal(0);
  /** The last measurement failed: the size is shown as unknown, and clearing stays possible. */
  readonly isCacheSizeUnknown = signal(false);
  /** Folders must not move or vanish under a running install. */
  readonly isInstallRunning = computed(() => this.store.installStatus() !== null);
  /** Nor under an import, an uninstall or another move. */
  readonly isInstallWorkRunning = this.store.isInstallWorkRunning;

  constructor() {
    super();
    this.paths.getDefaultInstallBasePath().then(
      (folder) => this.defaultFolder.set(folder),
      (failure: unknown) => console.warn(`The default install folder is unknown: ${errorText(failure)}`),
    );
    this.calculateCacheSize();
  }

  async openFolderSelector(): Promise<void> {
    const chosen = await this.desktop.openFolderDialog();
    if (chosen === '') return;
    this.selectedFolder.set(chosen === this.defaultFolder() ? '' : chosen);
  }

  resetInstallFolder(): void {
    this.selectedFolder.set('');
  }

  /** The clear button sits inside the field, whose own click opens the folder dialog. */
  onClearClicked(event: Event, input: HTMLInputElement): void {
    event.stopPropagation();
    input.focus();
    this.resetInstallFolder();
  }

  onKeyDown(event: KeyboardEvent): void {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      void this.openFolderSelector();
    }
  }

  openClearCacheDialog(): void {
    this.isLoading.set(true);
    this.launcherSettingsService.openClearCacheDialog().subscribe((cleared) => {
      this.isLoading.set(false);
      if (cleared) this.calculateCacheSize();
    });
  }

  onOKClicked(): void {
    // A second OK (Enter again, or a click before the overlay covers the button) would start a second move.
    if (this.isLoading()) return;
    this.dialogRef.disableClose = true;
    this.isLoading.set(true);
    const selected = this.selectedFolder();
    this.launcherSettingsService
      .doSwitchGameInstallBasePath(this.initialFolder(), selected)
      .pipe(take(1))
      // The service stores the new folder itself before it reports success.
      .subscribe({
        complete: () => {
          this.isLoading.set(false);
          this.dialogRef.close();
        },
      });
  }

  /** A failed measurement shows the size as unknown; the files can still be cleared. */
  calculateCacheSize(): void {
    this.isCacheSizeCalculating.set(true);
    this.installBase.getPackageCacheSize().then(
      (size) => {
        this.cacheSize.set(size);
        this.isCacheSizeUnknown.set(false);
        this.isCacheSizeCalculating.set(false);
      },
      (failure: unknown) => {
        console.warn(`The temporary files could not be measured: ${errorText(failure)}`);
        this.isCacheSizeUnknown.set(true);
        this.isCacheSizeCalculating.set(false);
      },
    );
  }
}
