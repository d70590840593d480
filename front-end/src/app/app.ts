import { ChangeDetectionStrategy, Component, effect, inject, signal, untracked } from '@angular/core';
import { RouterOutlet } from '@angular/router';
import { take } from 'rxjs';

import { BootingComponent } from './frame/booting/booting';
import { HeaderComponent } from './frame/header/header';
import { errorText } from './frame/shared/error-text';
import { AuthService } from './services/auth.service';
import { DialogService } from './services/dialogs/dialog.service';
import { MessageDialog, MessageDialogData, openMessage } from './services/dialogs/message-dialog';
import { UnreadableCopy } from './services/installed-games-record';
import { StoreService } from './services/store.service';
import { UpdateService } from './services/update.service';

/** The notice shown when the record of installed games on disk could not be read. */
export const RECORD_UNREADABLE_TITLE = 'Installed Games Not Read';

export function recordUnreadableMessage({ file, cause }: UnreadableCopy): string {
  return (
    `The launcher could not read its record of installed games (${file}): ${cause}. ` +
    'So that no install is lost, games cannot be installed, updated, imported or uninstalled until the launcher ' +
    'is started again and can read it.'
  );
}

/**
 * The launcher's root: checks for a launcher update, then signs in with the
 * stored token and loads the catalogue behind the booting screen, and then
 * shows the header with the routed page below it.
 */
@Component({
  selector: 'app-root',
  imports: [BootingComponent, HeaderComponent, RouterOutlet],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './app.html',
  styleUrl: './app.scss',
})
export class App {
  private readonly authService = inject(AuthService);
  private readonly updateService = inject(UpdateService);
  private readonly dialog = inject(DialogService);
  private readonly store = inject(StoreService);

  readonly isLoaded = signal(false);

  constructor() {
    // Told once, as soon as it is known (at start, or when a slow disk answers later); not waited for.
    effect(() => {
      const unreadable = this.store.installedRecordUnreadable();
      if (unreadable !== null) untracked(() => openMessage(this.dialog, RECORD_UNREADABLE_TITLE, recordUnreadableMessage(unreadable)));
    });
    void this.start();
  }

  loadApp(): void {
    this.authService
      .loginAndLoadGames()
      .pipe(take(1))
      .subscribe({
        next: () => this.isLoaded.set(true),
        // A stream that ends without a value has nothing more to wait for either.
        complete: () => this.isLoaded.set(true),
        error: (error: unknown) => this.onLoadingFailed(error),
      });
  }

  private async start(): Promise<void> {
    let updated = false;
    try {
      updated = await this.updateService.checkForUpdates();
    } catch (error) {
      // The launcher simply starts in its current version; the user is not told.
      console.warn('The launcher update check failed:', errorText(error));
    }
    if (updated) {
      // The installed update replaces this launcher; the booting screen stays up until then.
      return;
    }
    this.loadApp();
  }

  /** Shows what failed and the frame with whatever was loaded, rather than booting for ever. */
  private onLoadingFailed(error: unknown): void {
    console.error(error);
    this.isLoaded.set(true);
    this.dialog.open<MessageDialog, MessageDialogData, string>(MessageDialog, {
      data: { title: 'Loading Failed', message: errorText(error) },
    });
  }
}
