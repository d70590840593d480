import { inject, Injectable } from '@angular/core';
import { defer, EMPTY, finalize, from, switchMap, take } from 'rxjs';

import { errorText } from '../../frame/shared/error-text';
import { ApplicationRecord } from '../../services/catalogue-records';
import { DialogService } from '../../services/dialogs/dialog.service';
import { openMessage } from '../../services/dialogs/message-dialog';
import { StoreService } from '../../services/store.service';
import { importSuccessMessage } from '../import/import-result';
import { ImportService } from '../import/import.service';
import { InstallService } from '../install.service';
import { ImportDialogComponent } from './import-dialog/import-dialog';
import { InstallCompletedDialogComponent } from './install-completed-dialog/install-completed-dialog';
import { InstallDialogComponent } from './install-dialog/install-dialog';

const NOT_SET = 'The game or channel were not set.';
const NOT_AN_EXECUTABLE = 'The game could not be imported with the selected executable.';

/**
 * The one way the pages start an install, an update or an import: it shows
 * the progress, runs the work and reports the outcome in a dialog. The state
 * of a running install lives in the store, not here.
 */
@Injectable({ providedIn: 'root' })
export class SupervisorService {
  private readonly dialog = inject(DialogService);
  private readonly installService = inject(InstallService);
  private readonly importService = inject(ImportService);
  private readonly store = inject(StoreService);

  /** Installs the channel at `channelIndex`, or with `isUpdate` brings the installed one up to its current version. */
  installGame(game: ApplicationRecord | null | undefined, channelIndex: number, isUpdate = false): void {
    if (!game || game.channels[channelIndex] === undefined) {
      openMessage(this.dialog, 'Install failed', NOT_SET);
      return;
    }
    if (this.isInstallRunning() || this.refusedWhileInstallWorkRuns('Install failed')) return;

    this.dialog.open(InstallDialogComponent);
    // The progress dialog closes itself when the run clears the install status.
    defer(() => from(this.installService.installGame(game, channelIndex, isUpdate)))
      .pipe(take(1))
      .subscribe({
        next: (installed) =>
          this.dialog.open(InstallCompletedDialogComponent, { data: { game: installed.game, channel: installed.channel } }),
        error: (failure: unknown) => openMessage(this.dialog, 'Install failed', errorText(failure)),
      });
  }

  /** Lets the user pick the game's executable and registers the folder that holds it as the channel's install. */
  importGame(game: ApplicationRecord | null | undefined, channelIndex?: number | null): void {
    if (!game || channelIndex === undefined || channelIndex === null) {
      openMessage(this.dialog, 'Import failed', NOT_SET);
      return;
    }
    if (this.isInstallRunning() || this.refusedWhileInstallWorkRuns('Import failed')) return;

    defer(() => from(this.importService.pickGameExecutable(game, channelIndex)))
      .pipe(
        take(1),
        switchMap((picked) => {
          if (picked === false) {
            openMessage(this.dialog, 'Import failed', NOT_AN_EXECUTABLE);
            return EMPTY;
          }
          const progress = this.dialog.open(ImportDialogComponent, { disableClose: true });
          return defer(() => from(this.importService.importGame(game, picked.channel, picked.path))).pipe(
            take(1),
            finalize(() => progress.close()),
          );
        }),
      )
      .subscribe({
        next: (result) => openMessage(this.dialog, 'Import success', importSuccessMessage(result)),
        error: (failure: unknown) => openMessage(this.dialog, 'Import failed', errorText(failure)),
      });
  }

  /** The pages offer no second install while one runs; this keeps a stray call from starting one anyway. */
  private isInstallRunning(): boolean {
    if (this.store.installStatus() === null) return false;
    console.warn('An install is running; another install or import waits until it has finished');
    return true;
  }

  /**
   * The pages offer no install or import during an uninstall, import or
   * folder move either; a stray call is refused. So is any while the record
   * of installed games cannot be written: before a file is picked or fetched.
   */
  private refusedWhileInstallWorkRuns(title: string): boolean {
    const refusal = this.store.installWorkRefusal();
    if (refusal === null) return false;
    openMessage(this.dialog, title, `Error: ${refusal}`);
    return true;
  }
}
