// The day report's figures and texts, apart from the page so every rule can be checked in a table.

import { paymentMethodLabel } from "$lib/labels";
import { formatMoney, formatTL, round2 } from "$lib/money";
import { localDay } from "$lib/staff/outside-turnover";

export interface ProductSale {
  name: string;
  qty: number;
  revenue: number;
}

export interface MealCardProvider {
  provider: string;
  revenue: number;
  count: number;
}

export interface RefundEntry {
  order_local_ref: string;
  queue_no: number | null;
  method: string;
  amount: number;
  scope: string;
  reason: string | null;
  created_at: string;
}

export interface WasteItem {
  stock_item_id: number;
  name: string;
  qty: number;
  unit: string;
  cost: number;
}

export interface Seating {
  closed_sessions: number;
  total_guests: number;
  avg_seating_min: number;
  turnover_per_table: number;
}

export interface UnverifiedPayment {
  created_at: string;
  table_no: string;
  method: string;
  amount: number;
}

export interface WriteOff {
  table_no: string;
  reason: string;
  staff_name: string | null;
  amount: number;
}

export interface EndOfDayReport {
  day: string;
  order_count: number;
  total_revenue: number;
  net_revenue: number;
  cash_revenue: number;
  card_revenue: number;
  meal_card_revenue: number;
  meal_card_providers: MealCardProvider[];
  account_revenue: number;
  account_count: number;
  paket_count: number;
  paket_revenue: number;
  products: ProductSale[];
  refund_total: number;
  refund_count: number;
  refund_cash: number;
  refund_card: number;
  refunds: RefundEntry[];
  personnel_items: ProductSale[];
  bedelsiz_items: ProductSale[];
  waste_items: WasteItem[];
  waste_cost: number;
  seating: Seating | null;
  unverified_payments: UnverifiedPayment[];
  unverified_total: number;
  write_offs: WriteOff[];
  loss_total: number;
}

export interface SourceOrder {
  local_id: number;
  local_order_ref: string;
  created_at: string;
  items: { qty: number; name_snapshot: string }[];
  customer_note: string | null;
  total: number;
}

export interface CashierSales {
  staff_id: number | null;
  name: string;
  order_count: number;
  revenue: number;
}

export interface TipEntry {
  staff_id: number | null;
  staff_name: string;
  session_count: number;
  tip_total: number;
}

export interface AuditRow {
  staff_id: number | null;
  staff_name: string;
  sales_total: number;
  void_total: number;
  void_count: number;
  comp_total: number;
  comp_count: number;
  discount_total: number;
}

export interface StalePriceItem {
  name: string;
  qty: number;
  soldPrice: number;
  currentPrice: number;
}

export type TipMode = "esit" | "ciro";

// ---- Days ----

const pad = (n: number) => String(n).padStart(2, "0");

/** "YYYY-MM-DD" moved by whole days, on the calendar (no clock or time zone enters). */
export function addDays(day: string, days: number): string {
  const [y, m, d] = day.split("-").map(Number);
  const t = new Date(Date.UTC(y, (m || 1) - 1, d || 1) + days * 86_400_000);
  return `${t.getUTCFullYear()}-${pad(t.getUTCMonth() + 1)}-${pad(t.getUTCDate())}`;
}

export function today(now: Date = new Date()): string {
  return localDay(now);
}

export function yesterday(now: Date = new Date()): string {
  return addDays(localDay(now), -1);
}

/** "2026-12-14" → "14.12.2026"; anything else unchanged. */
export function showDay(day: string): string {
  const parts = day.split("-");
  return parts.length === 3 ? `${parts[2]}.${parts[1]}.${parts[0]}` : day;
}

/** Hours and minutes of a stored instant in local time; "—" when it does not read as a time. */
export function clockOf(t: string | null | undefined): string {
  if (!t) return "—";
  const d = new Date(t);
  if (Number.isNaN(d.getTime())) return "—";
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

// ---- Derived figures ----

export const totalQty = (products: readonly ProductSale[]) =>
  products.reduce((s, p) => s + (p.qty || 0), 0);

export function averageCheck(r: EndOfDayReport): number {
  return r.order_count > 0 ? r.total_revenue / r.order_count : 0;
}

export function largestRevenue(products: readonly ProductSale[]): number {
  if (products.length === 0) return 1;
  return Math.max(0.0001, ...products.map((p) => p.revenue || 0));
}

export function paymentShares(
  cash: number,
  card: number,
): { cash: number; card: number } {
  const sum = cash + card;
  if (!(sum > 0)) return { cash: 0, card: 0 };
  const c = (cash / sum) * 100;
  return { cash: c, card: 100 - c };
}

/** A product's bar never thinner than 4 %, so a product without revenue still shows. */
export function productBar(revenue: number, largest: number): number {
  return Math.max(4, (revenue / largest) * 100);
}

export const percent = (v: number) => `%${Math.round(v)}`;

export const hasData = (r: EndOfDayReport | null) =>
  !!r && (r.order_count > 0 || r.refund_count > 0);

export const hasRefunds = (r: EndOfDayReport | null) =>
  !!r && r.refund_count > 0;

// ---- Refunds ----

export function refundMethodSum(
  refunds: readonly RefundEntry[],
  method: string,
): number {
  return round2(
    refunds
      .filter((r) => r.method === method)
      .reduce((s, r) => s + r.amount, 0),
  );
}

/** The bracket of the refunds card: cash and card always, meal card and account only when refunded. */
export function refundMethodsNote(r: EndOfDayReport): string {
  let text = `(Nakit: ${formatMoney(r.refund_cash)} · Kart: ${formatMoney(r.refund_card)}`;
  const meal = refundMethodSum(r.refunds, "meal_card");
  if (meal > 0) text += ` · Yemek Kartı: ${formatMoney(meal)}`;
  const account = refundMethodSum(r.refunds, "account");
  if (account > 0) text += ` · Cari: ${formatMoney(account)}`;
  return `${text})`;
}

export const refundRef = (r: RefundEntry) =>
  r.queue_no !== null && r.queue_no !== undefined
    ? `#${r.queue_no}`
    : r.order_local_ref;

/** The one-letter method codes of the printed report. */
export function refundMethodCode(method: string): string {
  switch (method) {
    case "kart":
      return "K";
    case "meal_card":
      return "YK";
    case "account":
      return "Cari";
    default:
      return "N";
  }
}

// ---- Tips ----

export const tipModeLabel = (mode: TipMode) =>
  mode === "ciro" ? "Ciroya göre" : "Eşit";

export function proposalTitle(mode: TipMode, total: number): string {
  return `${tipModeLabel(mode)} dağıtım önerisi (toplam ${formatMoney(total)} korunur):`;
}

export function proposalNote(pinMode: boolean): string {
  return pinMode
    ? "Bu yalnız bir öneridir — kalıcı kayıt için yönetici PIN'iyle onaylayın."
    : "Bu yalnız bir öneridir — kalıcı kayıt için onaylayın.";
}

export interface ProposalLine {
  name: string;
  amount: number;
}

/** The proposal's triples (staff id, name, amount) as lines. */
export function proposalLines(triples: unknown): ProposalLine[] {
  if (!Array.isArray(triples)) return [];
  return triples
    .filter((t): t is unknown[] => Array.isArray(t))
    .map((t) => ({ name: String(t[1] ?? ""), amount: Number(t[2]) || 0 }));
}

export const proposalTotal = (lines: readonly ProposalLine[]) =>
  round2(lines.reduce((s, l) => s + l.amount, 0));

// ---- Staff audit ----

const auditWeight = (r: AuditRow) =>
  r.void_total + r.comp_total + r.discount_total;

/** Largest voids, complimentary items and discounts together first; equal ones keep their order. */
export function sortAudit(rows: readonly AuditRow[]): AuditRow[] {
  return [...rows].sort((a, b) => auditWeight(b) - auditWeight(a));
}

export const auditFlagged = (r: AuditRow) =>
  r.void_total > 0 || r.comp_total > 0 || r.discount_total > 0;

export function auditTotals(rows: readonly AuditRow[]) {
  const sum = (f: (r: AuditRow) => number) =>
    round2(rows.reduce((s, r) => s + f(r), 0));
  return {
    void: sum((r) => r.void_total),
    comp: sum((r) => r.comp_total),
    discount: sum((r) => r.discount_total),
  };
}

// ---- Staff consumption and complimentary records ----

export const orderItemsText = (o: SourceOrder) =>
  o.items.map((i) => `${i.qty}× ${i.name_snapshot}`).join(", ");

export const itemsRevenue = (items: readonly ProductSale[]) =>
  round2(items.reduce((s, i) => s + i.revenue, 0));

/** "<hh:mm> · <payment> · Tam|Kalem" and the reason when there is one. */
export function refundLine(r: RefundEntry): string {
  const parts = [
    clockOf(r.created_at),
    paymentMethodLabel(r.method),
    r.scope === "full" ? "Tam" : "Kalem",
  ];
  if (r.reason) parts.push(r.reason);
  return parts.join(" · ");
}

export function writeOffLine(w: WriteOff): string {
  const text = `Masa ${w.table_no} · ${w.reason}`;
  return w.staff_name ? `${text} · ${w.staff_name}` : text;
}

/** A product line of the printed report: quantity and amount two spaces apart. */
export const paperQtyLine = (p: ProductSale) =>
  `${p.qty}×  ${formatTL(p.revenue)}`;
