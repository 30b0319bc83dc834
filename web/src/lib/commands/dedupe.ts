// Identical reads issued by several screens within a short time share one command call.

interface Shared {
  result: Promise<unknown>;
  expiresAt: number;
}

const table = new Map<string, Shared>();

/**
 * Answers the stored result of `key` while it is fresh, else makes the call and keeps its result for `ttlMs`.
 * A failure is dropped at once, so the next caller tries again; a success is shared until it expires.
 */
export function dedupeRequest<T>(
  key: string,
  call: () => Promise<T>,
  ttlMs = 2000,
): Promise<T> {
  const now = Date.now();
  const hit = table.get(key);
  if (hit && hit.expiresAt > now) return hit.result as Promise<T>;

  let result: Promise<T>;
  try {
    result = call();
  } catch (e) {
    result = Promise.reject(e);
  }
  const entry: Shared = { result, expiresAt: now + ttlMs };
  table.set(key, entry);
  result.catch(() => {
    // Only this call's entry: a newer call under the same key keeps its own.
    if (table.get(key) === entry) table.delete(key);
  });
  return result;
}

/** Drops the shared results whose key starts with `prefix`, so that a read after a change sees the change. */
export function forgetRequests(prefix: string): void {
  for (const key of [...table.keys()])
    if (key.startsWith(prefix)) table.delete(key);
}
