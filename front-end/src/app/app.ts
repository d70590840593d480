import { ChangeDetectionStrategy, Component, inject, signal } from '@angular/core';
import { RouterOutlet } from '@angular/router';
import { take } from 'rxjs';

import { BootingComponent } from './frame/booting/booting';
import { HeaderComponent } from './frame/header/header';
import { errorText } from './frame/shared/error-text';
import { AuthService } from './services/auth.service';
import { DialogService } from './services/dialogs/dialog.service';
import { MessageDialog, MessageDialogData } from './services/dialogs/message-dialog';
import { UpdateService } from './services/update.service';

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

  readonly isLoaded = signal(false);

  constructor() {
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
