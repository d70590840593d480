import { HttpErrorResponse } from '@angular/common/http';
import { Observable, throwError } from 'rxjs';

/** What every failed launcher or news API call tells its caller, before the failure's own text. */
export const GENERIC_API_FAILURE = 'Something went wrong; please try again later. ';

/** The failure as text: an HTTP failure by its status, anything else in its text form ("Error: ..."). */
function failureText(error: unknown): string {
  if (error instanceof HttpErrorResponse) {
    return `${error.status} ${error.statusText}`;
  }
  return String(error);
}

function isErrorEvent(value: unknown): value is ErrorEvent {
  return typeof ErrorEvent !== 'undefined' && value instanceof ErrorEvent;
}

/**
 * Writes a diagnostic for developers and fails with one generic error that
 * carries the failure's text. Only the response body is logged, never the
 * request, which may hold a password or token.
 */
export function handleHttpError(error: unknown): Observable<never> {
  if (error instanceof HttpErrorResponse && (isErrorEvent(error.error) || error.status === 0)) {
    const message = isErrorEvent(error.error) ? error.error.message : error.message;
    console.error('An error occurred:', message);
  } else {
    const status = error instanceof HttpErrorResponse ? error.status : '';
    const body = error instanceof HttpErrorResponse ? JSON.stringify(error.error) : '';
    console.error(`Backend returned code ${status}, body was: ${body}`);
  }
  return throwError(() => new Error(GENERIC_API_FAILURE + failureText(error)));
}
