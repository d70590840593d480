/** The promise's outcome, or `fallback` (and `late` logged) when it has none after `ms`. */
export async function within<T>(promise: Promise<T>, ms: number, fallback: T, late: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<T>((resolve) => {
    timer = setTimeout(() => {
      console.warn(late);
      resolve(fallback);
    }, ms);
  });
  try {
    return await Promise.race([promise, timeout]);
  } finally {
    clearTimeout(timer);
  }
}
