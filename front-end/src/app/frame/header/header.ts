import { ChangeDetectionStrategy, Component, inject } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MatIconModule } from '@angular/material/icon';
import { MatMenuModule } from '@angular/material/menu';
import { MatToolbarModule } from '@angular/material/toolbar';
import { MatTooltipModule } from '@angular/material/tooltip';
import { RouterLink, RouterLinkActive } from '@angular/router';
import { take } from 'rxjs';

import { LauncherSettingsDialogComponent } from '../../install/launcher-settings/launcher-settings-dialog';
import { InstallBarComponent } from '../../install/supervision/install-bar/install-bar';
import { CatalogueService } from '../../services/catalogue.service';
import { AuthService } from '../../services/auth.service';
import { DesktopService } from '../../services/desktop.service';
import { DialogService } from '../../services/dialogs/dialog.service';
import { serviceHosts } from '../../services/generated/service-hosts';
import { StoreService } from '../../services/store.service';
import { EditableNicknameComponent } from '../editable-nickname/editable-nickname';
import { LoginDialogComponent } from '../login-dialog/login-dialog';

/** The forum page of a community account, always on the primary host (the mirror has no forum). */
export function profileAddress(userid: number): string {
  const query = new URLSearchParams({ showuser: String(userid) });
  return `https://${serviceHosts.launcherApi}/forum/index.php?${query}`;
}

/** The toolbar above every page: navigation, offline reload, nickname, account and launcher settings. */
@Component({
  selector: 'app-header',
  imports: [
    MatToolbarModule,
    MatButtonModule,
    MatIconModule,
    MatMenuModule,
    MatTooltipModule,
    RouterLink,
    RouterLinkActive,
    EditableNicknameComponent,
    InstallBarComponent,
  ],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './header.html',
  styleUrl: './header.scss',
})
export class HeaderComponent {
  private readonly store = inject(StoreService);
  private readonly dialog = inject(DialogService);
  private readonly authService = inject(AuthService);
  private readonly catalogueService = inject(CatalogueService);
  private readonly desktop = inject(DesktopService);

  readonly username = this.store.username;
  readonly userid = this.store.userid;
  readonly isGamesLoading = this.store.isGamesLoading;
  readonly isOfflineMode = this.store.isOfflineMode;
  readonly installStatus = this.store.installStatus;

  openLoginDialog(): void {
    this.dialog.open(LoginDialogComponent);
  }

  openAppSettings(): void {
    this.dialog.open(LauncherSettingsDialogComponent);
  }

  logOut(): void {
    this.authService.logOut();
  }

  openProfile(): void {
    this.desktop.openPath(profileAddress(this.userid()));
  }

  reloadGames(): void {
    this.catalogueService
      .loadGames()
      .pipe(take(1))
      .subscribe({
        // The load shows its own failures (offline mode); keep a failure from
        // escaping as an unhandled error.
        error: (error: unknown) => console.error('Reloading the games failed', error),
      });
  }
}
