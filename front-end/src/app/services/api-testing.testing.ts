import { provideHttpClientTesting } from '@angular/common/http/testing';
import { EnvironmentProviders, Provider } from '@angular/core';

import { DialogService } from './dialogs/dialog.service';
import { provideLauncherHttp } from './launcher-http';
import { PLATFORM } from './platform';
import { FakePlatform } from './platform.fake';

/**
 * What the specs of the service clients run on: the HTTP client as the app
 * provides it, interceptors and their order included, in front of Angular's
 * testing back end, the fake platform, and a dialog service whose `open` the
 * test watches.
 */
export function apiTestingProviders(open: unknown): (Provider | EnvironmentProviders)[] {
  return [
    provideLauncherHttp(),
    provideHttpClientTesting(),
    { provide: PLATFORM, useValue: new FakePlatform() },
    { provide: DialogService, useValue: { open } },
  ];
}
