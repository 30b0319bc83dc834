// The businesses sharing this device, and which business each basket line belongs to.

import { pos } from "$lib/commands/api";
import type { Business } from "$lib/commands/types";

export const businessStore = $state<{
  list: Business[];
  isMulti: boolean;
  loaded: boolean;
}>({
  list: [],
  isMulti: false,
  loaded: false,
});

let loading = false;

export async function loadBusinesses(): Promise<void> {
  if (loading) return;
  loading = true;
  try {
    const [list, isMulti] = await Promise.all([
      pos.businessList<Business[]>({ includeInactive: false }),
      pos.businessIsMulti<boolean>(),
    ]);
    businessStore.list = Array.isArray(list) ? list : [];
    businessStore.isMulti = isMulti === true;
    businessStore.loaded = true;
  } catch {
    // Keep what was known.
  } finally {
    loading = false;
  }
}

export function businessById(id: number | null | undefined): Business | null {
  return businessStore.list.find((b) => b.id === id) ?? null;
}

export function businessColor(id: number | null | undefined): string | null {
  return businessStore.isMulti ? (businessById(id)?.color ?? null) : null;
}

export function businessShortCode(
  id: number | null | undefined,
): string | null {
  return businessStore.isMulti ? (businessById(id)?.short_code ?? null) : null;
}

export function businessName(id: number | null | undefined): string {
  return businessById(id)?.name ?? "Atanmamış";
}

export function defaultBusinessId(
  list: readonly Business[] = businessStore.list,
): number {
  const active = list
    .filter((b) => b.is_active)
    .sort((a, b) => a.sort_order - b.sort_order || a.id - b.id);
  return active[0]?.id ?? 1;
}

export function isDrinkCategory(
  categoryName: string | null | undefined,
  station: string | null | undefined,
): boolean {
  const name = (categoryName ?? "")
    .toLocaleLowerCase("tr-TR")
    .replace(/ı/g, "i");
  return (
    ["icecek", "içecek", "mesrubat", "meşrubat"].some((n) =>
      name.includes(n),
    ) || station === "bar"
  );
}

export interface BusinessLine {
  business_id?: number | null;
  is_drink?: boolean;
}

/**
 * A drink goes with the food: to the one business of the basket's food lines, to the default when there is no
 * food, and stays with its own business when the food belongs to several.
 */
export function assignLineBusinesses(
  lines: readonly BusinessLine[],
  defaultId: number,
): number[] {
  const own = lines.map((l) => l.business_id ?? defaultId);
  const food = new Set(own.filter((_, i) => !lines[i].is_drink));
  return lines.map((l, i) => {
    if (!l.is_drink) return own[i];
    if (food.size === 1) return [...food][0];
    if (food.size === 0) return defaultId;
    return own[i];
  });
}

export function lineBusinesses(lines: readonly BusinessLine[]): number[] {
  const fallback = defaultBusinessId();
  if (businessStore.isMulti) return assignLineBusinesses(lines, fallback);
  return lines.map((l) => l.business_id ?? fallback);
}

export interface BusinessTotal {
  id: number;
  code: string;
  name: string;
  color: string;
  total: number;
}

export function businessTotals<L extends BusinessLine>(
  lines: readonly L[],
  amountOf: (line: L) => number,
): BusinessTotal[] {
  if (!businessStore.isMulti) return [];
  const ids = lineBusinesses(lines);
  const sums = new Map<number, number>();
  lines.forEach((l, i) => {
    const id = ids[i] ?? l.business_id ?? 1;
    sums.set(id, (sums.get(id) ?? 0) + amountOf(l));
  });
  return [...sums.entries()]
    .sort(([a], [b]) => a - b)
    .map(([id, total]) => {
      const b = businessById(id);
      return {
        id,
        code: b?.short_code || "?",
        name: b?.name || "Atanmamış",
        color: b?.color || "#888888",
        total,
      };
    });
}
