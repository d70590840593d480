import { provideHttpClient, withInterceptorsFromDi } from '@angular/common/http';
import { provideHttpClientTesting } from '@angular/common/http/testing';
import { Provider, EnvironmentProviders } from '@angular/core';

import { DialogService } from './dialogs/dialog.service';
import { provideApiInterceptors } from './offline-mode.interceptor';
import { PLATFORM } from './platform';
import { FakePlatform } from './platform.fake';

/**
 * What the specs of the service clients run on: the HTTP client with the
 * app's own interceptors in front of Angular's testing back end, the fake
 * platform, and a dialog service whose `open` the test watches.
 */
export function apiTestingProviders(open: unknown): (Provider | EnvironmentProviders)[] {
  return [
    provideHttpClient(withInterceptorsFromDi()),
    provideHttpClientTesting(),
    provideApiInterceptors(),
    { provide: PLATFORM, useValue: new FakePlatform() },
    { provide: DialogService, useValue: { open } },
  ];
}
