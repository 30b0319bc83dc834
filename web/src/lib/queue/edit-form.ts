// The queue's edit dialog as rules: the form of a loaded order, its totals and fitted split, whether it may be
// saved, and the keys of the edit it sends.

import type { CartLine } from "$lib/basket";
import type { EditOrderInput } from "$lib/commands/types";
import {
  orNull,
  paymentAmounts,
  type DiscountType,
  type LineMethod,
  type SaleMethod,
  type SplitMode,
} from "$lib/counter/checkout";
import {
  lineModeSplit,
  rebalance,
  splitStatus,
  type Split,
} from "$lib/counter/split";
import { discountAmount, round2, roundToStep } from "$lib/money";
import { cartTotals, newTempId, toOrderItems } from "$lib/order-entry/lines";
import type { OrderDetail } from "./queue";

/** What the edit dialog holds. */
export interface EditForm {
  customerName: string;
  method: SaleMethod;
  provider: string | null;
  lines: CartLine[];
  lineMethods: Record<string, LineMethod>;
  discountType: DiscountType | null;
  discountValue: number;
  split: Split;
  splitProvider: string | null;
  splitMode: SplitMode;
  /** Line-by-line splitting is on offer: every line of the loaded order carried cash or card. */
  lineModeOffered: boolean;
  pin: string;
}

const isLineMethod = (m: string | null | undefined): m is LineMethod =>
  m === "nakit" || m === "kart";

const METHODS: readonly SaleMethod[] = [
  "nakit",
  "kart",
  "meal_card",
  "parcali",
  "account",
];

/** The form of a loaded order. */
export function editForm(order: OrderDetail): EditForm {
  const lineMethods: Record<string, LineMethod> = {};
  const lines: CartLine[] = order.items.map((i) => {
    const line: CartLine = {
      temp_id: newTempId(),
      menu_item_id: i.menu_item_id,
      name: i.name_snapshot,
      qty: i.qty,
      unit_price: i.unit_price,
      modifiers: (i.modifiers ?? []).map((m) => ({ ...m })),
      line_note: i.line_note,
      station: i.station || "kitchen",
      business_id: i.business_id,
      is_drink: false,
      service_type: i.service_type === "paket" ? "paket" : "dinein",
    };
    lineMethods[line.temp_id] = i.pay_method === "kart" ? "kart" : "nakit";
    return line;
  });
  const method = METHODS.find((m) => m === order.payment_method) ?? "nakit";
  const lineModeOffered =
    order.items.length > 0 &&
    order.items.every((i) => isLineMethod(i.pay_method));
  const discountType =
    order.discount_type === "tutar" || order.discount_type === "yuzde"
      ? order.discount_type
      : null;
  const cash = order.cash_amount ?? (method === "parcali" ? 0 : order.total);
  return {
    customerName: order.customer_name ?? "",
    method,
    provider: order.meal_card_provider,
    lines,
    lineMethods,
    discountType,
    discountValue: discountType ? (order.discount_value ?? 0) : 0,
    split: {
      cash,
      card: order.card_amount ?? 0,
      meal: order.meal_card_amount ?? 0,
    },
    splitProvider: order.meal_card_provider,
    splitMode: lineModeOffered ? "kalem" : "tutar",
    lineModeOffered,
    pin: "",
  };
}

export interface EditTotals {
  subtotal: number;
  discount: number;
  total: number;
  qty: number;
  /** "Nakit yuvarlama uygulanır — …" when cash rounding changes the total. */
  roundedTotal: number | null;
}

export function editTotals(f: EditForm, cashRounding: number): EditTotals {
  const { subtotal, totalQty } = cartTotals(f.lines);
  const discount = discountAmount(f.discountType, f.discountValue, subtotal);
  const total = round2(subtotal - discount);
  const rounded =
    cashRounding > 0 && f.method === "nakit"
      ? roundToStep(total, cashRounding)
      : total;
  return {
    subtotal,
    discount,
    total,
    qty: totalQty,
    roundedTotal: Math.abs(rounded - total) > 0.004 ? rounded : null,
  };
}

/** The split as it fits the total: line by line, or the amounts held to it. */
export function fittedSplit(f: EditForm, total: number): Split {
  if (f.splitMode === "kalem")
    return lineModeSplit(f.lines, f.lineMethods, total);
  return rebalance(f.split, total);
}

export function maySave(f: EditForm, total: number): boolean {
  if (f.lines.length === 0) return false;
  if (Number.isNaN(f.discountValue)) return false;
  if (f.method === "parcali") {
    if (!splitStatus(f.split, total).balanced) return false;
    if (f.split.meal > 0 && !f.splitProvider) return false;
  }
  if (f.method === "meal_card" && !f.provider) return false;
  return true;
}

/** The ten keys of the edit; `discount_value` only when above 0, `pay_method` only in line-by-line mode. */
export function editInput(
  f: EditForm,
): Omit<EditOrderInput, "discount_value"> & { discount_value?: number } {
  const byLine = f.method === "parcali" && f.splitMode === "kalem";
  return {
    customer_name: orNull(f.customerName),
    payment_method: f.method,
    ...paymentAmounts(f),
    items: toOrderItems(
      f.lines,
      byLine ? { payMethod: (l) => f.lineMethods[l.temp_id] ?? "nakit" } : {},
    ),
    discount_type: f.discountType,
    ...(f.discountValue > 0 ? { discount_value: f.discountValue } : {}),
    approver_pin: orNull(f.pin),
  };
}
