// The rules of the day screen's cards that need no program: the next shift's float, the reason tables, the
// double-payment warning and the signed amounts of the corrections.

import { cashInKinds, cashOutKinds, systemCashMovements } from "$lib/labels";
import { amountOf } from "$lib/components/money-input";
import { round2 } from "$lib/money";

export type MovementKind = "paid_in" | "paid_out";

export interface Shift {
  id: number;
  staff_id: number | null;
  opened_at: string;
  closed_at: string | null;
  opening_float: number;
  counted_cash: number | null;
  over_short: number | null;
}

export interface ShiftXReport {
  generated_at: string;
  order_count: number;
  opening_float: number;
  cash_sales: number;
  ar_cash: number;
  cash_refunds: number;
  cash_tips: number;
  cash_moves: number;
  expected_cash: number;
}

export interface CashMovement {
  local_id: number;
  kind: MovementKind | string;
  amount: number;
  reason: string;
  note: string | null;
  staff_name: string | null;
}

export interface DrawerExpense {
  from_drawer: boolean;
  amount_cents: number;
}

export interface NoSaleReport {
  total: number;
  by_staff: { label: string; count: number }[];
  by_reason: { label: string; count: number }[];
}

export interface ClosedBill {
  session_local_id: number;
  table_no: string;
  table_label: string | null;
  payment_method: string | null;
  closed_at: string | null;
  total: number;
  refunded_total: number;
}

export interface ClosedBillOrder {
  local_id: number;
  local_order_ref: string;
  items: { qty: number; name_snapshot: string }[];
  total: number;
}

export interface ClosedDay {
  id: number;
  z_no: number;
  opened_at: string;
  closed_at: string | null;
}

/**
 * The float proposed for the next shift: the counted cash of the latest listed shift that was closed with a count,
 * else the day's opening float, else 0.
 */
export function proposedFloat(
  shifts: readonly Shift[],
  dayFloat: number | null | undefined,
): number {
  for (let i = shifts.length - 1; i >= 0; i--) {
    const s = shifts[i];
    if (s.closed_at && typeof s.counted_cash === "number")
      return s.counted_cash;
  }
  return typeof dayFloat === "number" && Number.isFinite(dayFloat)
    ? dayFloat
    : 0;
}

export function reasonsOf(kind: string): Record<string, string> {
  return kind === "paid_in" ? cashInKinds : cashOutKinds;
}

/** The reason kept when the kind changes: the current one when the new kind knows it, else its first. */
export function reasonForKind(kind: string, reason: string): string {
  const table = reasonsOf(kind);
  return reason in table ? reason : Object.keys(table)[0];
}

/** The kind's table, then the movements the program books itself, else the raw reason. */
export function movementReasonLabel(kind: string, reason: string): string {
  return reasonsOf(kind)[reason] ?? systemCashMovements[reason] ?? reason ?? "";
}

/** Today's expenses paid from the drawer: how many and their sum in lira. */
export function drawerExpenses(list: readonly DrawerExpense[]): {
  count: number;
  amount: number;
} {
  const paid = list.filter((e) => e.from_drawer);
  const cents = paid.reduce((sum, e) => sum + (e.amount_cents ?? 0), 0);
  return { count: paid.length, amount: round2(cents / 100) };
}

/** A cash-out for a bill or a supplier while such an expense already left the drawer is likely paid twice. */
export function showsDoublePayment(
  kind: string,
  reason: string,
  drawerCount: number,
): boolean {
  return (
    kind === "paid_out" &&
    (reason === "gider_fatura" || reason === "tedarikci_odeme") &&
    drawerCount > 0
  );
}

export const DRAWER_REASONS: ReadonlyArray<readonly [string, string]> = [
  ["bozuk_para", "Bozuk para"],
  ["para_ustu", "Para üstü"],
  ["kontrol", "Kontrol / sayım"],
  ["diger", "Diğer"],
];

export function drawerReasonLabel(key: string): string {
  return DRAWER_REASONS.find(([k]) => k === key)?.[1] ?? key;
}

export const REOPEN_REASONS = [
  "Yanlış ödeme tipi",
  "Yanlış tutar / eksik kalem",
  "Fatura/fiş düzeltme",
  "Diğer",
] as const;

/** FAZLA adds the amount to today, EKSİK takes it off. */
export function signedCorrection(amount: number, surplus: boolean): number {
  return surplus ? amount : -amount;
}

/** A typed amount that can be booked: finite and above 0. */
export function validAmount(amount: number): boolean {
  return Number.isFinite(amount) && amount > 0;
}

export function closedDayLabel(d: ClosedDay, format: (t: string) => string) {
  return `Z-${d.z_no} · ${format(d.closed_at ?? d.opened_at)}`;
}

export function billItems(order: ClosedBillOrder): string {
  return order.items.map((i) => `${i.qty}×${i.name_snapshot}`).join(", ");
}

/** "+ 12,50 ₺" / "− 12,50 ₺" for a signed net movement. */
export function signedMoney(x: number, format: (x: number) => string): string {
  return `${x < 0 ? "−" : "+"}${format(Math.abs(x))}`;
}

const trimmedOrNull = (s: string) => s.trim() || null;

export type Checked<T> = { ok: true; args: T } | { ok: false; error: string };

export interface CorrectionForm {
  dayId: number | null;
  surplus: boolean;
  amountText: string;
  note: string;
  pin: string;
}

/** The checks of "Geçmiş Gün Kasa Düzeltmesi" in order, then the arguments without the key. */
export function correctionArgs(f: CorrectionForm): Checked<{
  refDayId: number;
  amountSigned: number;
  note: string | null;
  approverPin: string | null;
}> {
  if (f.dayId === null)
    return { ok: false, error: "Düzeltilecek kapalı günü seçin." };
  const amount = amountOf(f.amountText);
  if (!validAmount(amount))
    return { ok: false, error: "Geçerli bir tutar girin." };
  return {
    ok: true,
    args: {
      refDayId: f.dayId,
      amountSigned: signedCorrection(amount, f.surplus),
      note: trimmedOrNull(f.note),
      approverPin: trimmedOrNull(f.pin),
    },
  };
}

export interface SaleRefundForm {
  dayId: number | null;
  item: string;
  amountText: string;
  isCash: boolean;
  isTip: boolean;
  note: string;
  pin: string;
}

/** The checks of "Geçmiş Gün Satış İadesi" in order, then the arguments without the key. */
export function saleRefundArgs(f: SaleRefundForm): Checked<{
  refDayId: number;
  itemName: string;
  amount: number;
  isCash: boolean;
  note: string | null;
  approverPin: string | null;
  isTip: boolean;
}> {
  if (f.dayId === null)
    return { ok: false, error: "İade edilecek kapalı günü seçin." };
  const itemName = f.item.trim();
  if (!itemName) return { ok: false, error: "İade kalemi adını girin." };
  const amount = amountOf(f.amountText);
  if (!validAmount(amount))
    return { ok: false, error: "Geçerli bir tutar girin." };
  return {
    ok: true,
    args: {
      refDayId: f.dayId,
      itemName,
      amount,
      isCash: f.isCash,
      note: trimmedOrNull(f.note),
      approverPin: trimmedOrNull(f.pin),
      isTip: f.isTip,
    },
  };
}
