// The refund's amounts and what is sent: a chosen line's share after the order's discount, the chosen total, what is
// still refundable, the method preset from how the order was paid and the record the order engine takes.

import type { RefundInput } from "$lib/commands/types";
import { round2, refundShare } from "$lib/money";

export type RefundMethod = "nakit" | "kart" | "meal_card" | "account";
export type Goods = "none" | "restock" | "waste";

export interface RefundLine {
  local_id: number;
  name_snapshot: string;
  qty: number;
  line_total: number;
  menu_item_id?: number | null;
}

export interface RefundOrder {
  local_id: number;
  local_order_ref: string;
  subtotal: number;
  discount_applied: number;
  total: number;
  refunded_total: number;
  items: RefundLine[];
}

export const REFUND_METHODS: ReadonlyArray<readonly [RefundMethod, string]> = [
  ["nakit", "Nakit"],
  ["kart", "Kart"],
  ["meal_card", "Yemek K."],
  ["account", "Cari"],
];

export const GOODS: ReadonlyArray<readonly [Goods, string, string]> = [
  ["none", "Tüketildi", "Ürün tüketildi: stok değişmez (satış düşümü kalır)."],
  [
    "restock",
    "Stoğa Geri",
    "Malzeme stoğa geri eklenecek (açılmamış/iade edilebilir ürün).",
  ],
  [
    "waste",
    "Zayi",
    "Malzeme fire olarak yazılacak (bozuk/çöpe giden); gün sonu maliyetinde görünür.",
  ],
];

export const DAY_CLOSED_LINE =
  "Gün kapalı. İade yapmak için önce günü açın (Gün Sonu ekranından).";

/** A card, meal-card or account payment is refunded the same way; cash and mixed payments in cash. */
export function presetMethod(paid: string | null | undefined): RefundMethod {
  return paid === "kart" || paid === "meal_card" || paid === "account"
    ? paid
    : "nakit";
}

export function discountRatio(
  o: Pick<RefundOrder, "subtotal" | "discount_applied">,
) {
  if (!(o.subtotal > 0)) return 0;
  return Math.min(1, Math.max(0, (o.discount_applied ?? 0) / o.subtotal));
}

export const lineAmount = (o: RefundOrder, l: RefundLine, qty: number) =>
  refundShare(l.line_total, l.qty, qty, discountRatio(o));

export function chosenTotal(
  o: RefundOrder,
  chosen: Readonly<Record<number, number>>,
): number {
  return o.items.reduce(
    (sum, l) => round2(sum + lineAmount(o, l, chosen[l.local_id] ?? 0)),
    0,
  );
}

export const refundable = (o: Pick<RefundOrder, "total" | "refunded_total">) =>
  round2(Math.max(0, o.total - (o.refunded_total ?? 0)));

export const refundAmount = (
  o: RefundOrder,
  full: boolean,
  chosen: Readonly<Record<number, number>>,
) => (full ? refundable(o) : chosenTotal(o, chosen));

/** A chosen quantity stays within 0 and the line's quantity. */
export const stepQty = (l: RefundLine, current: number, by: number) =>
  Math.min(l.qty, Math.max(0, current + by));

export interface RefundForm {
  full: boolean;
  chosen: Record<number, number>;
  method: RefundMethod;
  provider: string;
  goods: Goods;
  reason: string;
  pin: string;
}

export function mayConfirm(
  o: RefundOrder | null,
  f: RefundForm,
  running: boolean,
  dayClosed: boolean,
): boolean {
  if (!o || running || dayClosed || f.reason.trim() === "") return false;
  const amount = refundAmount(o, f.full, f.chosen);
  return amount > 0 && amount <= refundable(o) + 0.005;
}

export function refundInput(o: RefundOrder, f: RefundForm): RefundInput {
  const reason = f.reason.trim();
  const pin = f.pin.trim();
  return {
    order_local_id: o.local_id,
    method: f.method,
    provider: f.method === "meal_card" ? f.provider : null,
    // The engine's record takes a text; an empty reason never gets here (the button stays off).
    reason: (reason === "" ? null : reason) as string,
    full: f.full,
    lines: f.full
      ? []
      : o.items
          .filter((l) => (f.chosen[l.local_id] ?? 0) > 0)
          .map((l) => ({
            name: l.name_snapshot,
            qty: f.chosen[l.local_id],
            amount: lineAmount(o, l, f.chosen[l.local_id]),
            menu_item_id: l.menu_item_id ?? null,
          })),
    stock_disposition: f.goods === "none" ? null : f.goods,
    approver_pin: pin === "" ? null : pin,
  };
}
