import { HttpEvent, HttpEventType, HttpInterceptorFn, HttpResponse } from '@angular/common/http';
import { inject, Injector } from '@angular/core';
import { catchError, MonoTypeOperatorFunction, Observable, of, tap, throwError, TimeoutError } from 'rxjs';

import { DialogService } from './dialogs/dialog.service';
import { MessageDialogData, openMessage } from './dialogs/message-dialog';
import { isPlainObject, readStoredJson, writeStoredJson } from './local-storage';
import { StorageKey } from './storage-keys';
import { StoreService } from './store.service';

/** How long any request may take until its response arrives. */
export const REQUEST_TIME_LIMIT_MS = 10000;

/** A version no installed game compares below, so nothing offers an update while offline. */
export const OFFLINE_VERSION = '0.0.0.0';

const CATALOGUE_ROUTE = 'launcher/1/get-applications';
const SIGN_IN_ROUTE = 'launcher/1/user-login';
const NEWS_ROUTE = 'corvane/1/get-news';

interface CatalogueReply {
  applications: unknown[];
  [field: string]: unknown;
}

function isCatalogueReply(value: unknown): value is CatalogueReply {
  return isPlainObject(value) && Array.isArray(value['applications']);
}

/** The cached catalogue with every channel's offered version replaced, so no update is offered. */
function withoutUpdates(reply: CatalogueReply): CatalogueReply {
  const applications = reply.applications.map((application) => {
    if (!isPlainObject(application) || !Array.isArray(application['channels'])) {
      return application;
    }
    const channels = application['channels'].map((channel: unknown) =>
      isPlainObject(channel) ? { ...channel, 'current-version': OFFLINE_VERSION } : channel,
    );
    return { ...application, channels };
  });
  return { ...reply, applications };
}

/**
 * Fails with a TimeoutError when no response has arrived `ms` after the
 * request started. Only the response counts: the events before it (sent,
 * progress) would otherwise keep a hung request alive.
 */
function responseWithin<T>(ms: number): MonoTypeOperatorFunction<HttpEvent<T>> {
  return (source) =>
    new Observable<HttpEvent<T>>((subscriber) => {
      let timer: ReturnType<typeof setTimeout> | undefined = setTimeout(() => {
        timer = undefined;
        subscriber.error(new TimeoutError());
      }, ms);
      const stop = () => {
        if (timer !== undefined) {
          clearTimeout(timer);
          timer = undefined;
        }
      };
      const subscription = source.subscribe({
        next: (event) => {
          if (event.type === HttpEventType.Response) {
            stop();
          }
          subscriber.next(event);
        },
        error: (error: unknown) => {
          stop();
          subscriber.error(error);
        },
        complete: () => {
          stop();
          subscriber.complete();
        },
      });
      return () => {
        stop();
        subscription.unsubscribe();
      };
    });
}

/**
 * Puts a time limit on every request and keeps the launcher usable when the
 * launcher API is down: failed sign-in, catalogue and news requests get
 * harmless answers (the catalogue from the last good reply), and the user is
 * told once when the API goes offline and once when it is back.
 */
export const offlineModeInterceptor: HttpInterceptorFn = (request, next) => {
  const store = inject(StoreService);
  // Looked up when first needed, so creating the HTTP client never pulls in the dialog machinery.
  const injector = inject(Injector);
  const url = request.urlWithParams;
  return next(request).pipe(
    responseWithin(REQUEST_TIME_LIMIT_MS),
    tap((event) => {
      if (event instanceof HttpResponse && url.includes(CATALOGUE_ROUTE)) {
        onCatalogueReceived(store, injector, event.body);
      }
    }),
    catchError((error: unknown) => {
      const body = offlineAnswer(store, injector, url);
      return body === undefined ? throwError(() => error) : of(new HttpResponse({ status: 200, statusText: 'OK', url, body }));
    }),
  );
};

function onCatalogueReceived(store: StoreService, injector: Injector, body: unknown): void {
  writeStoredJson(StorageKey.offlineApplications, body);
  if (store.isOfflineMode()) {
    store.setOfflineMode(false);
    showMessage(injector, { title: 'Online Again', message: 'The API server is back online.' });
  }
}

/** The answer that replaces a failure at `url`, or undefined when the failure goes on to the caller. */
function offlineAnswer(store: StoreService, injector: Injector, url: string): unknown {
  if (url.includes(SIGN_IN_ROUTE)) {
    return {};
  }
  if (url.includes(CATALOGUE_ROUTE)) {
    return offlineCatalogue(store, injector);
  }
  if (url.includes(NEWS_ROUTE)) {
    return { news: [] };
  }
  return undefined;
}

function offlineCatalogue(store: StoreService, injector: Injector): CatalogueReply {
  // A damaged cache counts as none rather than breaking the offline answer.
  const cached = readStoredJson(StorageKey.offlineApplications, isCatalogueReply);
  if (!store.isOfflineMode()) {
    store.setOfflineMode(true);
    showMessage(
      injector,
      cached
        ? { title: 'Offline Mode', message: 'The API server is unavailable. You can still access basic features.' }
        : { title: 'Server Offline', message: 'The API server is unavailable. Please try again later.' },
    );
  }
  return cached ? withoutUpdates(cached) : { applications: [] };
}

/** Opens the message without waiting for it, so the answer goes on at once. */
function showMessage(injector: Injector, data: MessageDialogData): void {
  openMessage(injector.get(DialogService), data.title, data.message);
}
