import { ChangeDetectionStrategy, Component, inject, signal } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MatToolbarModule } from '@angular/material/toolbar';
import { ConfirmDialog, ConfirmDialogData } from './services/dialogs/confirm-dialog';
import { DialogService } from './services/dialogs/dialog.service';
import { LoadingOverlay } from './services/dialogs/loading-overlay';
import { MessageDialog, MessageDialogData } from './services/dialogs/message-dialog';

/** The document shell: header bar and the page area, from which the shared dialogs can be opened. */
@Component({
  selector: 'app-root',
  imports: [MatToolbarModule, MatButtonModule, LoadingOverlay],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './app.html',
  styleUrl: './app.scss',
})
export class App {
  private readonly dialog = inject(DialogService);

  protected readonly loading = signal(false);
  protected readonly lastChoice = signal<string>('');

  protected showMessage(): void {
    this.dialog.open<MessageDialog, MessageDialogData>(MessageDialog, {
      data: {
        title: 'Corvane Launcher',
        message: 'The launcher is starting.\nThe pages follow shortly.',
        buttonColor: 'primary',
      },
    });
  }

  protected askToConfirm(): void {
    this.dialog
      .open<ConfirmDialog, ConfirmDialogData, boolean>(ConfirmDialog, {
        data: { title: 'Confirm', message: 'Do you want to go on?' },
      })
      .afterClosed()
      .subscribe((choice) => this.lastChoice.set(choice === true ? 'OK' : 'Cancel'));
  }

  protected toggleLoading(): void {
    this.loading.update((shown) => !shown);
  }
}
