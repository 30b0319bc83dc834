// Unsent baskets kept in local storage, so a reload does not lose what the cashier typed.

import type { CartLine } from "$lib/basket";

const tableKey = (sessionId: number | string) => `svt.cart.local.${sessionId}`;
const COUNTER_KEY = "svt.counter.local";

/** A stored cart line's shape; a basket read back is trusted only line by line. */
export function isCartLine(v: unknown): v is CartLine {
  if (!v || typeof v !== "object") return false;
  const l = v as Record<string, unknown>;
  return (
    typeof l.name === "string" &&
    typeof l.qty === "number" &&
    typeof l.temp_id === "string" &&
    typeof l.unit_price === "number" &&
    Number.isFinite(l.unit_price) &&
    Array.isArray(l.modifiers) &&
    typeof l.station === "string"
  );
}

function save(key: string, lines: readonly CartLine[]): void {
  try {
    if (lines.length === 0) globalThis.localStorage?.removeItem(key);
    else globalThis.localStorage?.setItem(key, JSON.stringify(lines));
  } catch {
    // Storage missing or full: the basket lives on in the screen only.
  }
}

function load(key: string): CartLine[] {
  try {
    const raw = globalThis.localStorage?.getItem(key);
    if (!raw) return [];
    const v: unknown = JSON.parse(raw);
    // One bad line spoils the basket: a half-restored order is worse than none.
    if (!Array.isArray(v) || !v.every(isCartLine)) return [];
    return v.map((l) =>
      "service_type" in l && l.service_type !== undefined
        ? {
            ...l,
            service_type: l.service_type === "paket" ? "paket" : "dinein",
          }
        : l,
    );
  } catch {
    return [];
  }
}

function clear(key: string): void {
  try {
    globalThis.localStorage?.removeItem(key);
  } catch {
    // Nothing to do.
  }
}

export const saveTableCart = (
  sessionId: number | string,
  lines: readonly CartLine[],
) => save(tableKey(sessionId), lines);
export const loadTableCart = (sessionId: number | string) =>
  load(tableKey(sessionId));
export const clearTableCart = (sessionId: number | string) =>
  clear(tableKey(sessionId));
export const saveCounterCart = (lines: readonly CartLine[]) =>
  save(COUNTER_KEY, lines);
export const loadCounterCart = () => load(COUNTER_KEY);
export const clearCounterCart = () => clear(COUNTER_KEY);
