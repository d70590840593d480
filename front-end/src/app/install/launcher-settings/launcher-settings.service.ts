import { inject, Injectable } from '@angular/core';
import { MatDialogRef } from '@angular/material/dialog';
import { Observable } from 'rxjs';

import { errorText } from '../../frame/shared/error-text';
import { ConfirmDialog, ConfirmDialogData } from '../../services/dialogs/confirm-dialog';
import { DialogService } from '../../services/dialogs/dialog.service';
import { openMessage } from '../../services/dialogs/message-dialog';
import { INSTALL_WORK_RUNNING } from '../../services/install-status';
import { StoreService } from '../../services/store.service';
import { InstallBaseService } from '../game-files/install-base.service';
import { CopyDialogComponent } from './copy-dialog';

/** How long a base-folder move may run before the copy dialog shows its progress. */
export const COPY_DIALOG_DELAY_MS = 1000;

/** Moving the install base folder and clearing the package cache, with the dialogs that report them. */
@Injectable({ providedIn: 'root' })
export class LauncherSettingsService {
  private readonly dialog = inject(DialogService);
  private readonly store = inject(StoreService);
  private readonly installBase = inject(InstallBaseService);

  /**
   * Moves the games and the package cache from the old base folder to the new
   * one (empty texts standing for the default) and stores the new base
   * folder. Emits once, when the move is done, stored and reported; completes
   * without a value after a failure, which it has reported itself. When the
   * new folder cannot be stored, the folders are moved back, so that the
   * stored folder still holds the games.
   */
  doSwitchGameInstallBasePath(oldBase: string, newBase: string): Observable<void> {
    return new Observable<void>((subscriber) => {
      // The folders must not move under an install, import, uninstall or another move.
      if (this.store.isInstallWorkRunning()) {
        openMessage(this.dialog, 'Failed to save settings', `Failed to switch game install path: Error: ${INSTALL_WORK_RUNNING}`);
        subscriber.complete();
        return;
      }
      let running = true;
      this.store.setInstallBaseMoving(true);
      let copyDialog: MatDialogRef<CopyDialogComponent> | undefined;
      const timer = setTimeout(() => {
        if (running) copyDialog = this.dialog.open(CopyDialogComponent);
      }, COPY_DIALOG_DELAY_MS);

      const reportProgress = (currentFile: string, done: number, total: number): void => {
        this.store.setCopyStatus({ currentFile, progress: total > 0 ? (done / total) * 100 : 0 });
      };

      this.installBase
        .switchInstallBasePath(oldBase, newBase, reportProgress)
        .then(() => this.storeBasePath(oldBase, newBase, reportProgress))
        .then(
          () => true,
          (failure: unknown) => {
            openMessage(this.dialog, 'Failed to save settings', `Failed to switch game install path: ${errorText(failure)}`);
            return false;
          },
        )
        .then((switched) => {
          running = false;
          clearTimeout(timer);
          copyDialog?.close();
          this.store.setCopyStatus(null);
          this.store.setInstallBaseMoving(false);
          if (switched) {
            openMessage(this.dialog, 'Settings saved', 'Launcher settings saved successfully');
            subscriber.next();
          }
          subscriber.complete();
        });
      // The move itself cannot be stopped: an unsubscribed caller only stops listening.
    });
  }

  /** Stores the new base folder; when that fails, moves the folders back and fails. */
  private async storeBasePath(
    oldBase: string,
    newBase: string,
    reportProgress: (currentFile: string, done: number, total: number) => void,
  ): Promise<void> {
    if (this.store.setGameInstallBasePath(newBase)) return;
    const notStored = 'The new install path could not be saved';
    try {
      await this.installBase.switchInstallBasePath(newBase, oldBase, reportProgress);
    } catch (failure) {
      throw new Error(`${notStored}, and moving the games back failed: ${errorText(failure)}`);
    }
    throw new Error(`${notStored}; the games were moved back`);
  }

  /** Asks, clears the package cache and reports; emits true when the user confirmed, whatever the outcome. */
  openClearCacheDialog(): Observable<boolean> {
    return new Observable<boolean>((subscriber) => {
      const ref = this.dialog.open<ConfirmDialog, ConfirmDialogData, boolean>(ConfirmDialog, {
        data: {
          title: 'Clear temporary files?',
          message: 'This will delete temporary files used to install games. Your installed games will not be affected.',
        },
        enterAnimationDuration: 0,
      });
      const closed = ref.afterClosed().subscribe((choice) => {
        if (choice !== true) {
          subscriber.next(false);
          subscriber.complete();
          return;
        }
        this.installBase
          .clearPackageCache()
          .then(
            () => openMessage(this.dialog, 'Files cleared', 'Temporary files cleared successfully'),
            (failure: unknown) =>
              openMessage(this.dialog, 'Failed to clear files', `Failed to clear temporary files: ${errorText(failure)}`),
          )
          .then(() => {
            subscriber.next(true);
            subscriber.complete();
          });
      });
      return () => closed.unsubscribe();
    });
  }
}
