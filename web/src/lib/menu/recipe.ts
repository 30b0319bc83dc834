// The recipe editor's arithmetic: plate cost, sale price and margin, duplicate stock items and when it may save.

import {
  centsToLira,
  formatMoney,
  formatQuantity,
  liraToCents,
} from "$lib/money";
import type { RecipeLine, StockItem } from "./types";

/** A quantity as its button shows it: as the stock screens show the same unit. */
export function formatQty(qty: number, unit: string): string {
  return formatQuantity(qty, unit);
}

/** A keypad entry as a quantity: a negative or non-numeric entry becomes 0. */
export function keypadQty(value: number): number {
  return Number.isFinite(value) && value > 0 ? value : 0;
}

/** Stock items that occur on more than one line. */
export function duplicateStockIds(lines: readonly RecipeLine[]): Set<number> {
  const seen = new Set<number>();
  const twice = new Set<number>();
  for (const l of lines) {
    if (seen.has(l.stock_item_id)) twice.add(l.stock_item_id);
    seen.add(l.stock_item_id);
  }
  return twice;
}

/** A new line: quantity 1 of the first stock item not used yet, else of the first stock item. */
export function newLine(
  lines: readonly RecipeLine[],
  stock: readonly StockItem[],
): RecipeLine | null {
  if (stock.length === 0) return null;
  const used = new Set(lines.map((l) => l.stock_item_id));
  const free = stock.find((s) => !used.has(s.local_id)) ?? stock[0];
  return { stock_item_id: free.local_id, qty_per_unit: 1 };
}

const hasCost = (s: StockItem | undefined) =>
  !!s &&
  typeof s.unit_cost_cents === "number" &&
  Number.isFinite(s.unit_cost_cents) &&
  s.unit_cost_cents > 0;

export interface RecipeCost {
  /** Sum of quantity × unit cost, rounded to whole cents. */
  costCents: number;
  /** The price × 100, rounded. */
  priceCents: number;
  /** (price − cost) / price × 100, or null when the price is 0. */
  marginPct: number | null;
  /** A chosen stock item has no unit cost, so the plate cost is short. */
  missingCost: boolean;
}

export function recipeCost(
  lines: readonly RecipeLine[],
  stock: readonly StockItem[],
  price: number,
): RecipeCost {
  const byId = new Map(stock.map((s) => [s.local_id, s]));
  let raw = 0;
  let missingCost = false;
  for (const l of lines) {
    const s = byId.get(l.stock_item_id);
    if (!hasCost(s)) {
      missingCost = true;
      continue;
    }
    raw += l.qty_per_unit * (s!.unit_cost_cents as number);
  }
  const costCents = Math.round(raw) + 0;
  const priceCents = Number.isFinite(price) ? liraToCents(price) : 0;
  const marginPct =
    priceCents > 0 ? ((priceCents - costCents) / priceCents) * 100 : null;
  return { costCents, priceCents, marginPct, missingCost };
}

const percent = new Intl.NumberFormat("tr-TR", {
  minimumFractionDigits: 1,
  maximumFractionDigits: 1,
});

/** 200 → "2,00 ₺". */
export function formatCents(cents: number): string {
  return formatMoney(centsToLira(cents));
}

/** One decimal and "%"; "—" without a margin. */
export function formatMargin(pct: number | null): string {
  if (pct === null || !Number.isFinite(pct)) return "—";
  const text = percent.format(pct);
  return `${text === "-0,0" ? "0,0" : text}%`;
}

/** Every line has a stock item and a quantity above 0 and no stock item repeats; an empty recipe is valid. */
export function recipeValid(
  lines: readonly RecipeLine[],
  stock: readonly StockItem[],
): boolean {
  const known = new Set(stock.map((s) => s.local_id));
  return (
    lines.every(
      (l) =>
        known.has(l.stock_item_id) &&
        Number.isFinite(l.qty_per_unit) &&
        l.qty_per_unit > 0,
    ) && duplicateStockIds(lines).size === 0
  );
}

/** Reads a `pos_recipe_get` / `pos_recipe_set` answer as lines. */
export function readRecipe(value: unknown): RecipeLine[] {
  const rows = Array.isArray(value)
    ? value
    : Array.isArray((value as { lines?: unknown })?.lines)
      ? (value as { lines: unknown[] }).lines
      : [];
  return rows
    .map((r) => r as Partial<RecipeLine>)
    .filter(
      (r) =>
        typeof r.stock_item_id === "number" &&
        typeof r.qty_per_unit === "number",
    )
    .map((r) => ({
      stock_item_id: r.stock_item_id as number,
      qty_per_unit: r.qty_per_unit as number,
    }));
}
