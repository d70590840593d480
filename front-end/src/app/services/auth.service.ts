import { inject, Injectable } from '@angular/core';
import { catchError, defaultIfEmpty, defer, from, map, Observable, of, switchMap, take } from 'rxjs';

import { CatalogueService } from './catalogue.service';
import { DialogService } from './dialogs/dialog.service';
import { openMessage } from './dialogs/message-dialog';
import { LauncherApiService, LoginReply } from './launcher-api.service';
import { StoreService } from './store.service';

export const LOGIN_FAILED_TITLE = 'Login Failed';
export const WRONG_CREDENTIALS_MESSAGE = 'Your username or password are incorrect';
export const UNKNOWN_LOGIN_ERROR_MESSAGE = 'An unknown error occurred during authentication.';

/** A sign-in reply with everything a session needs. */
interface CompleteLoginReply {
  userid: number;
  username: string;
  refreshToken: string;
  accessToken: string;
}

function isNonEmptyText(value: unknown): value is string {
  return typeof value === 'string' && value !== '';
}

/** The launcher API refused the sign-in: `error` is a true value or a non-empty text. */
export function isRefusedReply(reply: LoginReply | null | undefined): boolean {
  return reply != null && !!reply.error;
}

/** The reply as a session, or null when a part is missing (user id 0 included). */
export function completeReply(reply: LoginReply | null | undefined): CompleteLoginReply | null {
  if (reply == null) return null;
  // The id may come as a numeric text; anything else counts as missing.
  const userid = typeof reply.userid === 'string' ? Number(reply.userid) : reply.userid;
  if (typeof userid !== 'number' || !Number.isFinite(userid) || userid === 0) return null;
  if (!isNonEmptyText(reply.username) || !isNonEmptyText(reply.refreshToken) || !isNonEmptyText(reply.accessToken)) {
    return null;
  }
  return { userid, username: reply.username, refreshToken: reply.refreshToken, accessToken: reply.accessToken };
}

/**
 * Signs the user in to the community account, keeps the account state in the
 * store, and reloads the catalogue after every change of account (its
 * requests carry the account's bearer token).
 */
@Injectable({ providedIn: 'root' })
export class AuthService {
  private readonly store = inject(StoreService);
  private readonly launcherApiService = inject(LauncherApiService);
  private readonly catalogueService = inject(CatalogueService);
  private readonly dialog = inject(DialogService);

  /** Start-up: signs in with the stored refresh token, if any, then loads the games. */
  loginAndLoadGames(): Observable<unknown> {
    return defer(() => from(this.store.ready)).pipe(
      switchMap(() => this.logInWithStoredToken()),
      switchMap(() => {
        this.store.setBootingStatus('Loading games');
        return this.catalogueService.loadGames();
      }),
    );
  }

  /** Signs in with user name and password; true when signed in. Failures are shown to the user. */
  logIn(username: string, password: string): Observable<boolean> {
    return defer(() => this.launcherApiService.logIn(username, password)).pipe(
      take(1),
      defaultIfEmpty(null),
      map((reply) => {
        if (isRefusedReply(reply)) {
          this.showErrorDialog(LOGIN_FAILED_TITLE, WRONG_CREDENTIALS_MESSAGE);
          return false;
        }
        const session = completeReply(reply);
        if (session === null) {
          this.showErrorDialog(LOGIN_FAILED_TITLE, UNKNOWN_LOGIN_ERROR_MESSAGE);
          return false;
        }
        this.onLoginSuccess(session.userid, session.username, session.refreshToken, session.accessToken);
        this.reloadGames();
        return true;
      }),
      catchError((error: unknown) => {
        // Not a reply at all; for the user it is the same unknown failure.
        console.error('Sign-in failed:', errorText(error));
        this.showErrorDialog(LOGIN_FAILED_TITLE, UNKNOWN_LOGIN_ERROR_MESSAGE);
        return of(false);
      }),
    );
  }

  /** Signs out and reloads the games in the background. The nickname stays. */
  logOut(): void {
    this.onLogout();
    this.reloadGames();
  }

  onLoginSuccess(userid: number, username: string, refreshToken: string, accessToken: string): void {
    // The credential-store write completes later and never fails the caller.
    void this.store.setRefreshToken(refreshToken);
    this.store.setAccessToken(`Bearer ${accessToken}`);
    this.store.setUserid(userid);
    this.store.setUsername(username);
    if (this.store.nickName() === '') {
      this.store.setNickname(username);
    }
  }

  /** Clears the account state; the empty refresh token also removes the stored one. */
  onLogout(): void {
    void this.store.setRefreshToken('');
    this.store.setAccessToken('');
    this.store.setUserid(0);
    this.store.setUsername('');
  }

  showErrorDialog(title: string, message: string): void {
    openMessage(this.dialog, title, message);
  }

  /**
   * A refused token signs out (and removes it); a complete reply signs in;
   * anything else, such as the empty reply while the launcher API cannot be
   * reached, changes nothing and keeps the token for the next start.
   */
  private logInWithStoredToken(): Observable<void> {
    const token = this.store.refreshToken();
    if (token === '') {
      return of(undefined);
    }
    this.store.setBootingStatus('Logging in');
    return defer(() => this.launcherApiService.logInWithToken(token)).pipe(
      take(1),
      map((reply) => {
        if (isRefusedReply(reply)) {
          this.onLogout();
          return;
        }
        const session = completeReply(reply);
        if (session !== null) {
          this.onLoginSuccess(session.userid, session.username, session.refreshToken, session.accessToken);
        }
      }),
      catchError((error: unknown) => {
        console.error('Sign-in with the stored token failed:', errorText(error));
        return of(undefined);
      }),
      defaultIfEmpty(undefined),
    );
  }

  private reloadGames(): void {
    this.catalogueService.loadGames().subscribe({
      error: (error: unknown) => console.error('The games could not be loaded:', errorText(error)),
    });
  }
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
