import { inject, Injectable } from '@angular/core';
import { firstValueFrom } from 'rxjs';

import { UpdateDialogComponent, UpdateDialogResult } from '../frame/update-dialog/update-dialog';
import { DialogService } from './dialogs/dialog.service';
import { MessageDialog, MessageDialogData } from './dialogs/message-dialog';
import { PLATFORM, UpdateOffer } from './platform';
import { StoreService } from './store.service';

/** How long the updater waits for each update end point, in ms. */
export const UPDATE_CHECK_TIMEOUT_MS = 8000;

/** Checks for a newer launcher at start and installs it; the user cannot decline. */
@Injectable({ providedIn: 'root' })
export class UpdateService {
  private readonly platform = inject(PLATFORM);
  private readonly dialog = inject(DialogService);
  private readonly store = inject(StoreService);

  /**
   * True once an update has been downloaded and its installation started;
   * false when none is offered or the update failed (the user is told).
   * Rejects with the updater's error when the check itself fails.
   */
  async checkForUpdates(): Promise<boolean> {
    this.store.setBootingStatus('Checking for updates');
    const update = await this.platform.updater.check({ timeout: UPDATE_CHECK_TIMEOUT_MS });
    if (!update.available) {
      return false;
    }

    // However the notice is closed, the update goes ahead.
    await firstValueFrom(
      this.dialog
        .open<MessageDialog, MessageDialogData, string>(MessageDialog, {
          data: {
            title: 'Update Available',
            message: 'A new version of the launcher (v' + update.version + ') will be installed.',
            buttonColor: 'primary',
          },
        })
        .afterClosed(),
    );

    const result = await firstValueFrom(
      this.dialog
        .open<UpdateDialogComponent, UpdateOffer, UpdateDialogResult>(UpdateDialogComponent, {
          data: update,
          disableClose: true,
        })
        .afterClosed(),
    );
    if (result?.isSuccess === false) {
      this.showErrorMessage(update.version, result.message);
    }
    return result?.isSuccess ?? false;
  }

  /** Tells the user that the update failed; does not wait for the message to close. */
  showErrorMessage(version: string, error: string): void {
    this.dialog.open<MessageDialog, MessageDialogData, string>(MessageDialog, {
      data: {
        title: 'Update Failed',
        message: 'Failed to update to v' + version + ' - ' + error,
      },
    });
  }
}
