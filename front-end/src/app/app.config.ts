import { ApplicationConfig, provideZoneChangeDetection } from '@angular/core';
import { provideRouter } from '@angular/router';

import { routes } from './app.routes';
import { provideLauncherHttp } from './services/launcher-http';
import { provideStoreReady } from './services/store.service';

export const appConfig: ApplicationConfig = {
  providers: [
    provideZoneChangeDetection({ eventCoalescing: true }),
    provideRouter(routes),
    // Animations need no provider: the components' animations run on CSS and
    // the framework's own enter/leave animations, so no animation engine is
    // loaded at all.
    provideLauncherHttp(),
    // The persisted state is read before anything starts; the sign-in at start waits for the refresh token itself.
    provideStoreReady(),
  ],
};
