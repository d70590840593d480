import { HttpInterceptorFn } from '@angular/common/http';

import { resolveApiUrl } from './api-hosts';

/** Turns a prefixed service path into the service's absolute address. */
export const proxyRewriteInterceptor: HttpInterceptorFn = (request, next) => {
  const url = resolveApiUrl(request.url);
  return next(url === request.url ? request : request.clone({ url }));
};
