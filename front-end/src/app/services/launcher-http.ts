import { provideHttpClient, withInterceptors } from '@angular/common/http';
import { EnvironmentProviders } from '@angular/core';

import { offlineModeInterceptor } from './offline-mode.interceptor';
import { proxyRewriteInterceptor } from './proxy-rewrite.interceptor';

/**
 * The launcher's HTTP client with its interceptors, for the application and
 * its specs alike (specs add `provideHttpClientTesting()` after it). A request
 * passes the interceptors in this order; its answer comes back in reverse.
 */
export function provideLauncherHttp(): EnvironmentProviders {
  return provideHttpClient(withInterceptors([proxyRewriteInterceptor, offlineModeInterceptor]));
}
