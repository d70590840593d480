import { HttpEvent, HttpHandler, HttpInterceptor, HttpRequest } from '@angular/common/http';
import { Injectable } from '@angular/core';
import { Observable } from 'rxjs';

import { resolveApiUrl } from './api-hosts';

/** Turns a prefixed service path into the service's absolute address. */
@Injectable()
export class ProxyRewriteInterceptor implements HttpInterceptor {
  intercept(request: HttpRequest<unknown>, next: HttpHandler): Observable<HttpEvent<unknown>> {
    const url = resolveApiUrl(request.url);
    return next.handle(url === request.url ? request : request.clone({ url }));
  }
}
