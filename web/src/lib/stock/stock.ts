// The stock screens' rules: low marks, search, the item form and the input it sends, goods in and out, the CSV
// preview, and reading a physical count.

import type { CountLine, StockItemInput } from "$lib/commands/types";
import { keypadQty } from "$lib/menu/recipe";
import { formatMoney, formatQuantity, readQuantity } from "$lib/money";
import { turkishOrder } from "$lib/collate";

export interface StockItem {
  local_id: number;
  name: string;
  sku: string | null;
  unit: string;
  qty_on_hand: number;
  low_threshold: number | null;
  /** Whole kuruş; 0 = not entered. */
  unit_cost_cents: number;
}

/** The units the form offers, in order; the default first. */
export const STOCK_UNITS = [
  "adet",
  "kg",
  "gr",
  "lt",
  "ml",
  "paket",
  "kutu",
] as const;

/** Low: a threshold is set and the quantity on hand is at or below it. */
export function isLow(item: StockItem): boolean {
  return (
    item.low_threshold !== null &&
    item.low_threshold !== undefined &&
    item.qty_on_hand <= item.low_threshold
  );
}

const fold = (text: string) => text.toLocaleLowerCase("tr-TR");
const collator = turkishOrder;

/** The items whose name or code contains the trimmed search, in Turkish lower case. */
export function searchStock(
  items: readonly StockItem[],
  search: string,
): StockItem[] {
  const needle = fold(search.trim());
  if (needle === "") return [...items];
  return items.filter(
    (i) => fold(i.name).includes(needle) || fold(i.sku ?? "").includes(needle),
  );
}

/** The stock list's order: by name in Turkish collation. */
export function byName(items: readonly StockItem[]): StockItem[] {
  return [...items].sort((a, b) => collator.compare(a.name, b.name));
}

/** A stock quantity, the same on every screen for the same unit. */
export const formatStockQty = formatQuantity;

/** A quantity as the command gave it, with the decimal comma (for a field to edit). */
export function plainQty(qty: number): string {
  return Number.isFinite(qty) ? String(qty).replace(".", ",") : "0";
}

/** A signed quantity: "+1,500", "-0,25", "0". */
export function signedQty(qty: number, unit: string): string {
  return `${qty > 0 ? "+" : ""}${formatStockQty(qty, unit)}`;
}

/** A unit cost in kuruş as "12,50 ₺". */
export function costText(cents: number): string {
  return formatMoney(cents / 100);
}

/** The line under an item's name: unit, threshold when set, cost when entered. */
export function itemDetail(item: StockItem): string {
  const parts = [item.unit];
  if (item.low_threshold !== null && item.low_threshold !== undefined)
    parts.push(`eşik ${formatStockQty(item.low_threshold, item.unit)}`);
  if (item.unit_cost_cents > 0) parts.push(costText(item.unit_cost_cents));
  return parts.join(" · ");
}

export type AdjustDirection = "in" | "out";

/** The adjustment a goods-in or goods-out keypad asks for, or the error when it changes nothing. */
export function adjustment(
  item: StockItem,
  direction: AdjustDirection,
  entered: number,
):
  | { ok: true; args: { id: number; delta: number; reason: string } }
  | { ok: false; error: string } {
  const size = Number.isFinite(entered) ? Math.abs(entered) : 0;
  if (size === 0)
    return { ok: false, error: `${item.name}: 0 girildi — miktar değişmedi.` };
  return {
    ok: true,
    args: {
      id: item.local_id,
      delta: direction === "in" ? size : -size,
      reason: direction === "in" ? "giris" : "cikis",
    },
  };
}

/** The toast after an adjustment: "Süt: +10 lt", "Un: -2,5 kg". */
export function adjustedText(item: StockItem, delta: number): string {
  return `${item.name}: ${signedQty(delta, item.unit)} ${item.unit}`;
}

export interface StockForm {
  name: string;
  sku: string;
  unit: string;
  qty: number;
  threshold: number | null;
  /** Lira. */
  cost: number;
}

export function stockForm(item: StockItem | null): StockForm {
  if (!item)
    return {
      name: "",
      sku: "",
      unit: "adet",
      qty: 0,
      threshold: null,
      cost: 0,
    };
  return {
    name: item.name,
    sku: item.sku ?? "",
    unit: item.unit,
    qty: item.qty_on_hand,
    threshold: item.low_threshold ?? null,
    cost: (item.unit_cost_cents ?? 0) / 100,
  };
}

/** A keypad entry for a form field: a negative entry becomes 0. */
export const keypadValue = keypadQty;

export function stockFormValid(form: StockForm): boolean {
  return form.name.trim() !== "" && form.qty >= 0;
}

const atLeastZero = (v: number | null): v is number =>
  v !== null && Number.isFinite(v) && v >= 0;

export function stockInput(form: StockForm): StockItemInput {
  const sku = form.sku.trim();
  const unit = form.unit.trim();
  return {
    sku: sku === "" ? null : sku,
    name: form.name.trim(),
    unit: unit === "" ? "adet" : unit,
    qty_on_hand: atLeastZero(form.qty) ? form.qty : 0,
    low_threshold: atLeastZero(form.threshold) ? form.threshold : null,
    unit_cost_cents: atLeastZero(form.cost) ? Math.round(form.cost * 100) : 0,
  };
}

/** Replaces the row of the same id; an unknown one is appended. */
export function replaceStock(
  items: readonly StockItem[],
  saved: StockItem,
): StockItem[] {
  const at = items.findIndex((i) => i.local_id === saved.local_id);
  if (at < 0) return [...items, saved];
  return items.map((i, n) => (n === at ? saved : i));
}

// The CSV import.

export type ImportKind = "stock" | "recipe";

export interface PreviewRow {
  row_no: number;
  action: "create" | "update" | "skip" | string;
  resolved: string;
  raw: unknown;
}

export interface ImportPreview {
  rows: PreviewRow[];
  errors: string[];
  totals: { create: number; update: number; skip: number };
}

export interface ImportTotals {
  create: number;
  update: number;
  skip: number;
}

export const IMPORT_TEXTS: Record<
  ImportKind,
  { title: string; picker: string }
> = {
  stock: { title: "Stok CSV İçe Aktar", picker: "Stok CSV seç" },
  recipe: { title: "Reçete CSV İçe Aktar", picker: "Reçete CSV seç" },
};

export const ACTION_LABELS: Record<string, string> = {
  create: "Yeni",
  update: "Güncelle",
  skip: "Atla",
};

/** Rows that would be written and rows that are skipped. */
export function previewCounts(p: ImportPreview): {
  valid: number;
  bad: number;
} {
  const bad = p.rows.filter((r) => r.action === "skip").length;
  return { valid: p.rows.length - bad, bad };
}

/** A row's columns as "name=value · name=value". */
export function rawText(raw: unknown): string {
  let pairs: [string, unknown][] = [];
  if (Array.isArray(raw))
    pairs = raw.map((p) =>
      Array.isArray(p)
        ? [String(p[0]), p[1]]
        : [
            String((p as { name?: unknown })?.name),
            (p as { value?: unknown })?.value,
          ],
    );
  else if (raw && typeof raw === "object")
    pairs = Object.entries(raw as Record<string, unknown>);
  return pairs.map(([k, v]) => `${k}=${v ?? ""}`).join(" · ");
}

export function canCommit(
  preview: ImportPreview | null,
  path: string | null,
  busy: boolean,
): boolean {
  return preview !== null && preview.errors.length === 0 && !!path && !busy;
}

export function importedText(t: ImportTotals): string {
  return `İçe aktarıldı: +${t.create} yeni · ~${t.update} güncel · ↷${t.skip} atlandı`;
}

// The physical count.

export const COUNT_REASONS = [
  "count_adjustment",
  "waste",
  "loss",
  "breakage",
] as const;

export type CountEntry =
  { kind: "blank" } | { kind: "bad" } | { kind: "ok"; qty: number };

/** A count entry: blank is not counted; anything but one plain number of at least 0 is unreadable. */
export function readCount(text: string): CountEntry {
  const s = text.replace(/\s+/g, "");
  if (s === "") return { kind: "blank" };
  const qty = readQuantity(s);
  if (qty === null || qty < 0) return { kind: "bad" };
  return { kind: "ok", qty: qty + 0 };
}

/** Counted minus on hand, to three decimals. */
export function countDiff(counted: number, onHand: number): number {
  const milli = (counted - onHand) * 1000;
  // Halves away from zero, as money is rounded: 1.2345 − 1 is 0.23449… in binary.
  const nudged = milli >= 0 ? milli + 1e-6 : milli - 1e-6;
  return Math.round(nudged) / 1000 + 0;
}

export interface CountSummary {
  counted: number;
  /** Lira. */
  waste: number;
  unreadable: StockItem[];
  lines: CountLine[];
}

export function countSummary(
  items: readonly StockItem[],
  entries: Readonly<Record<number, string>>,
  reasons: Readonly<Record<number, string>>,
): CountSummary {
  const s: CountSummary = { counted: 0, waste: 0, unreadable: [], lines: [] };
  for (const item of items) {
    const entry = readCount(entries[item.local_id] ?? "");
    if (entry.kind === "blank") continue;
    if (entry.kind === "bad") {
      s.unreadable.push(item);
      continue;
    }
    s.counted += 1;
    const diff = countDiff(entry.qty, item.qty_on_hand);
    if (diff < 0) s.waste += (-diff * (item.unit_cost_cents ?? 0)) / 100;
    s.lines.push({
      stock_item_id: item.local_id,
      counted_qty: entry.qty,
      reason: reasons[item.local_id] || "count_adjustment",
    });
  }
  return s;
}

export function unreadableText(items: readonly StockItem[]): string {
  return `${items.length} kalemde sayım değeri anlaşılamadı — kaydetmeden önce düzeltin (${items.map((i) => i.name).join(", ")}).`;
}

export interface CountResultRow {
  stock_item_id: number;
  system_qty: number;
  counted_qty: number;
  diff: number;
  waste_cents: number;
}

export function countResultSummary(rows: readonly CountResultRow[]): {
  changed: CountResultRow[];
  /** Lira. */
  waste: number;
} {
  return {
    changed: rows.filter((r) => r.diff !== 0),
    waste: rows.reduce((sum, r) => sum + (r.waste_cents ?? 0), 0) / 100,
  };
}
