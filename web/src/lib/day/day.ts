// The figures the day screen shows and sends. The program does the reckoning of record; these only mirror it for
// the operator, so they follow the same rounding and the same thresholds.

import type { DaySession } from "$lib/commands/types";
import { centsToLira, formatMoney, round2 } from "$lib/money";

/** The members of the day report that the day screen reads; a missing member counts as 0 or empty. */
export interface DayReport {
  day?: string;
  order_count?: number;
  total_revenue?: number;
  refund_total?: number;
  refund_count?: number;
  refund_cash?: number;
  net_revenue?: number;
  cash_revenue?: number;
  card_revenue?: number;
  meal_card_revenue?: number;
  meal_card_providers?: { provider: string | null; revenue: number }[];
  account_revenue?: number;
  account_count?: number;
  ar_cash_collected?: number;
  tip_cash?: number;
  cash_movements_net?: number;
  paket_count?: number;
  paket_revenue?: number;
  products?: { name: string; qty: number; revenue: number }[];
  shifts?: {
    opened_at: string;
    closed_at: string | null;
    staff_id: number | null;
    over_short: number | null;
  }[];
  bedelsiz_items?: { name: string; qty: number }[];
  personnel_items?: { name: string; qty: number }[];
  cross_day_refund_total?: number;
  cross_day_refund_cash?: number;
  cross_day_refund_count?: number;
  cross_day_refunds?: {
    id: number;
    item_name: string;
    is_cash: boolean;
    amount: number;
  }[];
}

/** A day as the day commands return it, money in lira. */
export interface Day extends DaySession {
  opening_float?: number;
  counted_cash?: number | null;
  expected_cash?: number | null;
  over_short?: number | null;
  counted_card?: number | null;
  counted_meal_card?: number | null;
  note?: string | null;
}

/** The coins and notes counted in the drawer, largest first. */
export const DENOMINATIONS = [200, 100, 50, 20, 10, 5, 1, 0.5, 0.25] as const;

export function denominationLabel(value: number): string {
  return value >= 1 ? String(value) : value.toFixed(2).replace(".", ",");
}

/** A report member as a number; a missing or unreadable one counts 0. */
export const orZero = (x: unknown): number =>
  typeof x === "number" && Number.isFinite(x) ? x : 0;

/** Variances within a tenth of a kuruş are no variance, as at the close itself. */
const EPS = 0.001;

/** A stored figure of the day wins; else the opening float and the cash of the day's report. */
export function expectedCash(
  day: Day | null | undefined,
  report: DayReport | null | undefined,
): number {
  if (!day || !report) return 0;
  if (typeof day.expected_cash === "number") return day.expected_cash;
  return round2(
    orZero(day.opening_float) +
      orZero(report.cash_revenue) +
      orZero(report.ar_cash_collected) +
      orZero(report.tip_cash) +
      orZero(report.cash_movements_net) -
      orZero(report.refund_cash),
  );
}

export function variance(counted: number, expected: number): number {
  return round2(counted - expected);
}

export function hasVariance(v: number): boolean {
  return Math.abs(v) > EPS;
}

/** Only a positive threshold asks for a manager; a variance of exactly the threshold does not. */
export function overThreshold(v: number, threshold: number): boolean {
  return threshold > 0 && Math.abs(v) > threshold + EPS;
}

export function varianceWord(v: number): "fazla" | "eksik" | "tam" {
  if (v > EPS) return "fazla";
  if (v < -EPS) return "eksik";
  return "tam";
}

/** "+1,00 ₺" for a positive figure, "-1,00 ₺" for a negative one. */
export function signedMoney(v: number): string {
  return `${v > EPS ? "+" : ""}${formatMoney(v)}`;
}

/** Counts typed per denomination, in the order of DENOMINATIONS; a blank or bad count is 0. */
export type DenominationCounts = readonly (number | null | undefined)[];

function countOf(c: number | null | undefined): number {
  return typeof c === "number" && Number.isFinite(c) && c > 0
    ? Math.floor(c)
    : 0;
}

export function denominationTotal(counts: DenominationCounts): number {
  return round2(
    DENOMINATIONS.reduce((sum, d, i) => sum + d * countOf(counts[i]), 0),
  );
}

/** The counted lines as [value, count] pairs, in the order of the list, counts above 0 only. */
export function denominationPairs(
  counts: DenominationCounts,
): [number, number][] {
  const pairs: [number, number][] = [];
  DENOMINATIONS.forEach((d, i) => {
    const c = countOf(counts[i]);
    if (c > 0) pairs.push([d, c]);
  });
  return pairs;
}

export interface CloseInput {
  countedCash: number;
  countedCard: number;
  countedMealCard: number;
  note: string;
  denominationMode: boolean;
  counts: DenominationCounts;
  varianceReason: string;
  approverPin: string;
}

export interface CloseArgs {
  countedCash: number;
  note: string | null;
  denominations: [number, number][] | null;
  varianceReason: string | null;
  approverPin: string | null;
  countedCard: number | null;
  countedMealCard: number | null;
}

export const trimmedOrNull = (s: string | null | undefined): string | null =>
  s && s.trim() !== "" ? s.trim() : null;

/** The cash counted for the close: the denominations in that mode, else the typed figure. */
export function countedForClose(i: {
  denominationMode: boolean;
  countedCash: number;
  counts: DenominationCounts;
}): number {
  return i.denominationMode ? denominationTotal(i.counts) : i.countedCash;
}

/** The arguments of the close, or null when a typed figure is not a number. */
export function closeArgs(i: CloseInput): CloseArgs | null {
  const cash = countedForClose(i);
  if (![cash, i.countedCard, i.countedMealCard].every(Number.isFinite))
    return null;
  return {
    countedCash: cash,
    note: trimmedOrNull(i.note),
    denominations: i.denominationMode ? denominationPairs(i.counts) : null,
    varianceReason: trimmedOrNull(i.varianceReason),
    approverPin: trimmedOrNull(i.approverPin),
    countedCard: i.countedCard > 0 ? i.countedCard : null,
    countedMealCard: i.countedMealCard > 0 ? i.countedMealCard : null,
  };
}

const pad = (x: number) => String(x).padStart(2, "0");
const localDate = (d: Date) =>
  `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

/** Only a day closed on today's local date can be reopened from the screen. */
export function reopenOffered(
  day: Day | null | undefined,
  now: Date = new Date(),
): boolean {
  if (!day?.closed_at) return false;
  const closed = new Date(day.closed_at);
  if (Number.isNaN(closed.getTime())) return false;
  return localDate(closed) === localDate(now);
}

/** A business's line of the day's breakdown, money in kuruş. */
export interface BreakdownRow {
  business_id: number;
  name: string;
  short_code: string;
  net_cents: number;
  refund_cents: number;
  qty: number;
  order_count: number;
}

/** One product's sales within a business, money in kuruş. */
export interface BusinessProductRow {
  business_id: number;
  business_code: string;
  name: string;
  qty: number;
  revenue_cents: number;
}

export interface BusinessZ {
  businesses: {
    header: string;
    kinds: number;
    qty: number;
    orders: number;
    revenue: number;
  }[];
  products: {
    header: string;
    lines: { name: string; qty: number; unit: number; amount: number }[];
    qty: number;
    total: number;
  }[];
}

/** The Z's per-business sections: each business's figures, then its products with a subtotal. */
export function businessZ(
  breakdown: readonly BreakdownRow[],
  products: readonly BusinessProductRow[],
): BusinessZ {
  const header = (code: string, name: string) => `[${code}] ${name}`.trim();
  const rowsOf = (id: number) => products.filter((p) => p.business_id === id);
  const ids = [
    ...breakdown.map((b) => b.business_id),
    ...products.map((p) => p.business_id),
  ].filter((id, i, all) => all.indexOf(id) === i);
  return {
    businesses: breakdown.map((b) => ({
      header: header(b.short_code, b.name),
      kinds: rowsOf(b.business_id).length,
      qty: b.qty,
      orders: b.order_count,
      revenue: centsToLira(b.net_cents - b.refund_cents),
    })),
    products: ids
      .map((id) => {
        const rows = rowsOf(id);
        const b = breakdown.find((x) => x.business_id === id);
        const lines = rows.map((p) => {
          const amount = centsToLira(p.revenue_cents);
          return {
            name: p.name,
            qty: p.qty,
            unit: p.qty ? round2(amount / p.qty) : 0,
            amount,
          };
        });
        return {
          header: b
            ? header(b.short_code, b.name)
            : header(rows[0]?.business_code ?? "?", ""),
          lines,
          qty: lines.reduce((q, l) => q + l.qty, 0),
          total: round2(lines.reduce((t, l) => t + l.amount, 0)),
        };
      })
      .filter((g) => g.lines.length > 0),
  };
}
