/**
 * Guarded access to the web view's local storage. Reads never throw: a key
 * that is missing, empty, unreadable or damaged reads as absent. Writes never
 * throw either (a full storage raises QuotaExceededError); they report
 * success instead. Warnings name the key, never the value, since some values
 * are personal.
 */

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    // Access itself throws when storage is disabled for the origin.
    return null;
  }
}

/** The stored text, or null when the key is missing, empty or unreadable. */
export function readStoredText(key: string): string | null {
  try {
    const text = storage()?.getItem(key) ?? null;
    return text === '' ? null : text;
  } catch {
    console.warn(`Could not read "${key}" from local storage`);
    return null;
  }
}

/**
 * The stored JSON value when it parses and passes `isValid`; otherwise null.
 * A damaged value is reported and left in place for the user to inspect.
 */
export function readStoredJson<T>(key: string, isValid: (value: unknown) => value is T): T | null {
  return parseStoredText(key, readStoredText(key), (value) => (isValid(value) ? value : null));
}

/**
 * What `read` makes of a stored text's JSON value; null (and a warning) when
 * the text is missing, is not JSON or `read` cannot use it.
 */
export function parseStoredText<T>(key: string, text: string | null, read: (value: unknown) => T | null): T | null {
  if (text === null) {
    return null;
  }
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    console.warn(`Ignoring "${key}" in local storage: it is not valid JSON`);
    return null;
  }
  const result = read(value);
  if (result === null) {
    console.warn(`Ignoring "${key}" in local storage: it does not have the expected shape`);
  }
  return result;
}

/** Writes the text; false when the storage refused it (for example when full). */
export function writeStoredText(key: string, text: string): boolean {
  const target = storage();
  if (target === null) {
    console.warn(`Could not save "${key}": local storage is unavailable`);
    return false;
  }
  try {
    target.setItem(key, text);
    return true;
  } catch (error) {
    const full = (error as { name?: unknown } | null)?.name === 'QuotaExceededError';
    console.warn(`Could not save "${key}": ${full ? 'local storage is full' : 'local storage refused the write'}`);
    return false;
  }
}

/** Writes the value as JSON; false when the storage refused it. */
export function writeStoredJson(key: string, value: unknown): boolean {
  return writeStoredText(key, JSON.stringify(value));
}

/** Removes the key; false when the storage refused it. */
export function removeStored(key: string): boolean {
  try {
    storage()?.removeItem(key);
    return true;
  } catch {
    console.warn(`Could not remove "${key}" from local storage`);
    return false;
  }
}

export function isStringArray(value: unknown): value is string[] {
  return Array.isArray(value) && value.every((item) => typeof item === 'string');
}

export function isStringMap(value: unknown): value is Record<string, string> {
  return isPlainObject(value) && Object.values(value).every((item) => typeof item === 'string');
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}
