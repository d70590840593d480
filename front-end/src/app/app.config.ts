import { HTTP_INTERCEPTORS, provideHttpClient, withInterceptorsFromDi } from '@angular/common/http';
import { ApplicationConfig, provideZoneChangeDetection } from '@angular/core';
import { provideRouter } from '@angular/router';

import { routes } from './app.routes';
import { OfflineModeInterceptor } from './services/offline-mode.interceptor';
import { ProxyRewriteInterceptor } from './services/proxy-rewrite.interceptor';
import { provideStoreReady } from './services/store.service';

export const appConfig: ApplicationConfig = {
  providers: [
    provideZoneChangeDetection({ eventCoalescing: true }),
    provideRouter(routes),
    // Animations need no provider: the components' animations run on CSS and
    // the framework's own enter/leave animations, so no animation engine is
    // loaded at all.
    provideHttpClient(withInterceptorsFromDi()),
    // A request passes these in this order; its answer comes back in reverse.
    { provide: HTTP_INTERCEPTORS, useClass: ProxyRewriteInterceptor, multi: true },
    { provide: HTTP_INTERCEPTORS, useClass: OfflineModeInterceptor, multi: true },
    // The persisted state is read before anything starts; the sign-in at start waits for the refresh token itself.
    provideStoreReady(),
  ],
};
