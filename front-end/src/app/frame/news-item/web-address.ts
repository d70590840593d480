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
