import { HttpClient, HttpHeaders } from '@angular/common/http';
import { inject, Injectable } from '@angular/core';
import { catchError, map, Observable, of } from 'rxjs';

import { ApplicationRecord, PackageDetail } from './catalogue-records';
import { HostUrlService } from './host-url.service';
import { handleHttpError } from './http-error';
import { isPlainObject } from './local-storage';
import { StoreService } from './store.service';

/** The launcher API reads the body as "data=" and raw JSON, so it must not be percent-encoded. */
export const FORM_CONTENT_TYPE = 'application/x-www-form-urlencoded;';

/** The request body the launcher and news APIs expect. */
export function formBody(args: object): string {
  return 'data=' + JSON.stringify(args);
}

/** The headers of every launcher and news API request. */
export function formHeaders(): HttpHeaders {
  return new HttpHeaders({ 'Content-Type': FORM_CONTENT_TYPE });
}

const LAUNCHER_PATH = '/launcher/1/';

/** The answer to a sign-in; `error` is set (true or a text) when the sign-in was refused. */
export interface LoginReply {
  error?: unknown;
  userid?: number;
  username?: string;
  refreshToken?: string;
  accessToken?: string;
}

/** One package whose details are asked for; dependency packages have no subcategory or version. */
export interface PackageRequestItem {
  name: string;
  category: string;
  subcategory?: string;
  version?: string;
}

interface ApplicationsReply {
  applications?: unknown;
}

interface PackageDetailsReply {
  packages?: unknown;
}

function isNonEmptyText(value: unknown): boolean {
  return typeof value === 'string' && value !== '';
}

/** Every game must offer at least one channel; one that does not fails the whole catalogue. */
function checkedApplications(reply: ApplicationsReply | null): ApplicationRecord[] {
  const applications = reply?.applications;
  if (!Array.isArray(applications)) {
    throw new Error('The catalogue reply holds no list of applications');
  }
  for (const application of applications) {
    const channels = isPlainObject(application) ? application['channels'] : undefined;
    // Counted as the loader keeps them: an entry that is no record is dropped there.
    if (!Array.isArray(channels) || !channels.some(isPlainObject)) {
      const name = isPlainObject(application) ? application['name'] : undefined;
      throw new Error(`Application ${name} has no channels!`);
    }
  }
  return applications as ApplicationRecord[];
}

/** The sizes are used to plan and verify downloads, so each package must be fully described. */
function isCompletePackage(item: unknown): boolean {
  if (!isPlainObject(item)) {
    return false;
  }
  const size = item['size'];
  return (
    isNonEmptyText(item['name']) &&
    isNonEmptyText(item['category']) &&
    typeof size === 'number' &&
    Number.isFinite(size) &&
    size > 0 &&
    'subcategory' in item &&
    'version' in item
  );
}

function checkedPackages(reply: PackageDetailsReply | null): PackageDetail[] {
  const packages = reply?.packages;
  if (!Array.isArray(packages)) {
    throw new Error('The package details reply holds no list of packages');
  }
  for (const item of packages) {
    if (!isCompletePackage(item)) {
      throw new Error(`A package ${JSON.stringify(item)} has missing attributes!`);
    }
  }
  return packages as PackageDetail[];
}

/** Client of the launcher API: catalogue, game icons, package details and sign-in. */
@Injectable({ providedIn: 'root' })
export class LauncherApiService {
  private readonly http = inject(HttpClient);
  private readonly hostUrl = inject(HostUrlService);
  private readonly store = inject(StoreService);

  /** The game catalogue; asks the mirror when the launcher API host stays silent. */
  getApplications(): Observable<ApplicationRecord[]> {
    const empty: ApplicationsReply = { applications: [] };
    return this.hostUrl
      .useApiWithMirrorFallback<ApplicationsReply | null>(LAUNCHER_PATH + 'get-applications', this.getBearedHeaders(), empty, this.http)
      .pipe(map(checkedApplications), catchError(handleHttpError));
  }

  /** A package file as raw data (used for game icons); any failure gives empty PNG data instead. */
  getImage(name: string, category: string, subcategory: string): Observable<Blob> {
    return this.http
      .post(this.url('get-package'), formBody({ name, category, subcategory }), {
        headers: this.getBearedHeaders(),
        responseType: 'blob',
      })
      .pipe(catchError(() => of(new Blob([], { type: 'image/png' }))));
  }

  /** Sizes of the given packages; fails when any package comes back incompletely described. */
  getPackageDetails(packages: PackageRequestItem[]): Observable<PackageDetail[]> {
    return this.http
      .post<PackageDetailsReply | null>(this.url('get-package-details'), formBody({ packages }), {
        headers: this.getBearedHeaders(),
      })
      .pipe(map(checkedPackages), catchError(handleHttpError));
  }

  logIn(username: string, password: string): Observable<LoginReply> {
    return this.signIn({ username, password });
  }

  logInWithToken(refreshToken: string): Observable<LoginReply> {
    return this.signIn({ refreshToken });
  }

  /** The form headers, with the signed-in user's bearer token when there is one. */
  getBearedHeaders(): HttpHeaders {
    const token = this.store.accessToken();
    const headers = formHeaders();
    return token === '' ? headers : headers.set('Authorization', token);
  }

  private signIn(credentials: object): Observable<LoginReply> {
    return this.http.post<LoginReply | null>(this.url('user-login'), formBody(credentials), { headers: formHeaders() }).pipe(
      map((reply) => reply ?? {}),
      catchError(handleHttpError),
    );
  }

  private url(operation: string): string {
    return this.hostUrl.getHostUrl() + LAUNCHER_PATH + operation;
  }
}
