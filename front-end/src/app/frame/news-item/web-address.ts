/**
 * True for an absolute http or https address. Addresses from the news and
 * catalogue services reach the system's opener; anything else (file:,
 * javascript:, a custom scheme, a bare path) must not.
 */
export function isWebAddress(address: unknown): address is string {
  if (typeof address !== 'string') return false;
  try {
    const { protocol } = new URL(address);
    return protocol === 'http:' || protocol === 'https:';
  } catch {
    return false;
  }
}

/**
 * The address of a picture from the news service when it may be loaded: an
 * https address, or one of the app's own files (a relative address, or one
 * of the page's own scheme and host). Anything else, plain http above all,
 * is dropped (null), so a picture never comes over an unprotected connection.
 */
export function permittedPictureAddress(address: unknown, pageAddress: string = document.baseURI): string | null {
  if (typeof address !== 'string' || address.trim() === '') return null;
  try {
    const page = new URL(pageAddress);
    const picture = new URL(address, page);
    if (picture.protocol === 'https:') return address;
    return picture.protocol === page.protocol && picture.host === page.host && picture.host !== '' ? address : null;
  } catch {
    return null;
  }
}
