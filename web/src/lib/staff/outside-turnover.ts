// Orders outside turnover: complimentary items and staff consumption. The daily quota warning, the range report's
// dates and the inputs of the two save commands.

import type { CartLine } from "$lib/basket";
import type { NewOrderItemInput } from "$lib/commands/types";
import { round2 } from "$lib/money";
import { cartTotals, toOrderItems } from "$lib/order-entry/lines";

export interface StaffReportRow {
  staffId: number | null;
  name: string;
  count: number;
  total: number;
}

const pad = (n: number) => String(n).padStart(2, "0");

/** The local calendar date as "YYYY-MM-DD". */
export function localDay(now: Date = new Date()): string {
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

/** Whole days from one "YYYY-MM-DD" to another. */
export function daysBetween(from: string, to: string): number {
  const a = Date.UTC(...ymd(from));
  const b = Date.UTC(...ymd(to));
  return Math.round((b - a) / 86_400_000);
}

function ymd(day: string): [number, number, number] {
  const [y, m, d] = day.split("-").map(Number);
  return [y, (m || 1) - 1, d || 1];
}

export const WIDE_RANGE_DAYS = 90;

export function rangeNote(from: string, to: string): string | null {
  const days = daysBetween(from, to);
  return days > WIDE_RANGE_DAYS
    ? `Geniş aralık (${days} gün) — sorgu yavaş olabilir.`
    : null;
}

/** The setting as a count: its whole part, never below 0. */
export function dailyQuota(setting: unknown): number {
  const n = Number(setting);
  return Number.isFinite(n) ? Math.max(0, Math.trunc(n)) : 0;
}

/** Warns, never refuses: the person already reached today's quota. */
export function quotaWarning(
  quota: number,
  staffId: number | null,
  today: readonly StaffReportRow[],
): string | null {
  if (quota <= 0 || staffId === null) return null;
  const count = today.find((r) => r.staffId === staffId)?.count ?? 0;
  return count >= quota
    ? `Kota aşımı: bu kişi bugün ${count} kez tüketti (kota ${quota}).`
    : null;
}

/** What a save records: the rounded sum of the line totals. */
export const savedTotal = (lines: readonly CartLine[]) =>
  round2(cartTotals(lines).subtotal);

export const outsideItems = (lines: readonly CartLine[]): NewOrderItemInput[] =>
  toOrderItems(lines);

const orNull = (s: string) => (s.trim() === "" ? null : s.trim());

export function complimentaryInput(
  lines: readonly CartLine[],
  note: string,
  reason: string,
  pin: string,
) {
  return {
    note: orNull(note),
    items: outsideItems(lines),
    reason,
    approver_pin: orNull(pin),
  };
}

export function personnelInput(
  lines: readonly CartLine[],
  note: string,
  staffId: number | null,
  pin: string,
  clientRequestId: string,
) {
  return {
    note: orNull(note),
    items: outsideItems(lines),
    beneficiary_staff_id: staffId,
    approver_pin: orNull(pin),
    client_request_id: clientRequestId,
  };
}
