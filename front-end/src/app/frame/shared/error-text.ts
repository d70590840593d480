/**
 * The text form of a failure as a message shows it: a platform or command
 * failure is already a text and stays as it is; an error of our own code (or
 * any failure that carries a message) reads "Error: " and its message.
 */
export function errorText(error: unknown): string {
  if (typeof error === 'string') {
    return error;
  }
  if (error instanceof Error) {
    return `Error: ${error.message}`;
  }
  const message: unknown = typeof error === 'object' && error !== null ? (error as { message?: unknown }).message : undefined;
  if (typeof message === 'string') {
    return `Error: ${message}`;
  }
  return String(error);
}
