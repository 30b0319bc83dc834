// The table bill's rules that need no program: the lines as sent, who may void, the duplicate
// warning's key and text, the staleness of a printed bill and the choices of the line dialog.

import type { CartLine } from "$lib/basket";
import type { Capabilities, Staff } from "$lib/commands/types";
import { centsToLira } from "$lib/money";
import { cartTotals, toOrderItems } from "$lib/order-entry/lines";
import { hasLocalBill, type TableRow } from "./map";

export interface OrderLine {
  local_id: number;
  qty: number;
  name_snapshot: string;
  line_total: number;
  status: string;
  modifiers?: { name: string }[] | null;
}

export interface BillOrder {
  local_id: number;
  local_order_ref: string;
  status: string;
  created_at: string;
  payment_method?: string | null;
  items: OrderLine[];
}

export interface RemoteOrder {
  server_id: number | string;
  order_no: number | string;
  source: string;
  total: number;
  customer_note: string | null;
  items: {
    qty: number;
    name_snapshot: string;
    line_note: string | null;
    line_total: number;
  }[];
}

export interface SessionView {
  local_id: number;
  table_id: number;
  table_no: string;
  table_label: string | null;
  status: string;
  guest_count: number;
  waiter_staff_id: number | null;
  opened_at: string;
  closed_at: string | null;
  subtotal: number;
  remote_total: number;
  total: number;
  /** Paid by the guests through the table's QR code or online. */
  online_paid?: number | null;
  /** A QR payment of the table is running right now. */
  payment_lock?: boolean | null;
  note: string | null;
  note_remind_at: string | null;
  server_closed_hint: boolean;
  bill_printed_at: string | null;
  orders: BillOrder[];
  remote_orders: RemoteOrder[];
}

export interface BundleUsage {
  included_item_id: number;
  name: string;
  included_qty: number;
  limit: number | null;
  extra_qty: number;
}

export interface DupeHit {
  source: string;
  name: string;
  order_no: number | string;
  qty: number;
}

/** The route's session id, or null when it is not a finite number. */
export function parseSessionId(
  param: string | undefined | null,
): number | null {
  if (param === undefined || param === null || param.trim() === "") return null;
  const n = Number(param);
  return Number.isFinite(n) ? n : null;
}

export const isVoid = (x: { status: string }) => x.status === "void";

/** The cart as the order engine takes it: every line with its course, 1 unless set. */
export const sendLines = (cart: readonly CartLine[]) =>
  toOrderItems(cart, { course: true });

export const cartQty = (cart: readonly CartLine[]) => cartTotals(cart).totalQty;

export function leaveQuestion(cart: readonly CartLine[]): string {
  return `Sepette mutfağa gönderilmemiş ${cartQty(cart)} kalem var. Çıkarsanız bu kalemler silinir.`;
}

/** Voids, refunds and line edits: the head office allows them and the cashier is not barred (or nobody is in). */
export function mayVoid(
  caps: Pick<Capabilities, "cap_void">,
  cashier: Pick<Staff, "can_void"> | null,
): boolean {
  return caps.cap_void && cashier?.can_void !== false;
}

export function dupeKey(tableId: number, name: string): string {
  return `${tableId}:${name.trim().toLocaleLowerCase("tr-TR")}`;
}

export function dupeMessage(hit: DupeHit): string {
  const source =
    hit.source === "garson"
      ? "garson"
      : hit.source === "pos"
        ? "başka kasa"
        : "QR";
  return `"${hit.name}" bu masaya ${source} siparişinde (#${hit.order_no}, ${hit.qty} adet) zaten geldi — çift olabilir.`;
}

export function remoteBadge(source: string): string {
  return source === "qr"
    ? "QR Müşteri"
    : source === "pos"
      ? "Diğer Kasa"
      : "Garson";
}

/** "2× Köfte (Acılı, Soğansız)" */
export function orderLineText(l: OrderLine): string {
  const mods = (l.modifiers ?? []).map((m) => m.name).filter((n) => n);
  const head = `${l.qty}× ${l.name_snapshot}`;
  return mods.length > 0 ? `${head} (${mods.join(", ")})` : head;
}

export function remoteLineText(l: RemoteOrder["items"][number]): string {
  const head = `${l.qty}× ${l.name_snapshot}`;
  return l.line_note ? `${head} (${l.line_note})` : head;
}

/** The printed bill no longer matches once an order came after it or the cart holds lines. */
export function billPrintStale(
  bill: Pick<SessionView, "bill_printed_at" | "orders">,
  cartLength: number,
): boolean {
  if (!bill.bill_printed_at) return false;
  const printed = new Date(bill.bill_printed_at).getTime();
  if (Number.isNaN(printed)) return false;
  if (cartLength > 0) return true;
  return bill.orders.some((o) => {
    if (isVoid(o)) return false;
    const at = new Date(o.created_at).getTime();
    return !Number.isNaN(at) && at > printed;
  });
}

export function billTitle(bill: SessionView | null): string {
  if (!bill) return "Adisyon";
  return bill.table_label
    ? `Masa ${bill.table_no} · ${bill.table_label}`
    : `Masa ${bill.table_no}`;
}

export function waiterName(
  bill: Pick<SessionView, "waiter_staff_id">,
  staff: readonly Pick<Staff, "id" | "name">[],
): string | null {
  if (bill.waiter_staff_id === null || bill.waiter_staff_id === undefined)
    return null;
  return staff.find((s) => s.id === bill.waiter_staff_id)?.name ?? null;
}

export function bundleUsageText(u: BundleUsage): string {
  let text = `${u.included_qty} dahil (0₺)`;
  if (u.limit !== null && u.limit !== undefined) text += ` / ${u.limit}`;
  if (u.extra_qty > 0) text += ` · ${u.extra_qty} ekstra`;
  return text;
}

/** The reminder chip of the note strip. */
export function reminderState(
  remindAt: string | null | undefined,
  now: number,
): { due: boolean; title: string } | null {
  if (!remindAt) return null;
  const at = new Date(remindAt).getTime();
  if (Number.isNaN(at)) return null;
  return at <= now
    ? { due: true, title: "Hatırlatma zamanı geçti" }
    : { due: false, title: "Hatırlatma" };
}

/** The campaign line's discount in lira, or null when the preview shows nothing. */
export function campaignDiscount(
  quote: { discount_cents: number } | null,
  couponApplied: boolean,
): number | null {
  if (!quote || couponApplied) return null;
  const lira = centsToLira(quote.discount_cents);
  return lira > 0 ? lira : null;
}

/** The new quantities the line dialog offers: 0 ("İptal") up to one below the current one. */
export function amendChoices(qty: number): number[] {
  const top = Math.max(0, Math.floor(qty) - 1);
  return Array.from({ length: top + 1 }, (_, i) => i);
}

export function amendButtonLabel(newQty: number): string {
  return newQty === 0 ? "Kalemi iptal et" : `Adedi ${newQty} yap`;
}

export function amendDoneText(newQty: number): string {
  return newQty === 0 ? "Kalem iptal edildi" : `Adet ${newQty} yapıldı`;
}

/** Other open bills a line may move to. */
export function moveTargets(
  tables: readonly TableRow[],
  sessionId: number,
): { sessionId: number; label: string; total: number }[] {
  return tables
    .filter((t) => hasLocalBill(t) && t.open_session_id !== sessionId)
    .map((t) => ({
      sessionId: t.open_session_id as number,
      label: `Masa ${t.label || t.table_no}`,
      total: t.open_total,
    }));
}

/** The category the arrow keys move to: "all" (null) first, then the tabs in order, stopping at both ends. */
export { stepInOrder as stepCategory } from "$lib/order-entry/menu";
