// The counter sale's checkout rules: totals and which discount applies, cash rounding, whether the sale may be
// sent, the footer's button and hint, and the sale input itself. The split is in split.ts, the package customer
// in customer.ts.

import { methodChoices } from "$lib/labels";
import type { CartLine } from "$lib/basket";
import type {
  AppliedCoupon,
  CreateOrderInput,
  DeliveryInfo,
  NewOrderItemInput,
} from "$lib/commands/types";
import { centsToLira, discountAmount, formatMoney, round2 } from "$lib/money";
import { toOrderItems } from "$lib/order-entry/lines";
import { roundCash } from "$lib/payment/amounts";
import {
  awaitsLegs,
  unconfirmedLegs,
  type PaymentIntent,
} from "$lib/payment/intent";
import { clamp, splitStatus, type Split } from "./split";

export type SaleMethod = "nakit" | "kart" | "meal_card" | "parcali" | "account";
export type DiscountType = "tutar" | "yuzde";
export type SplitMode = "tutar" | "kalem";
export type LineMethod = "nakit" | "kart";

export const SALE_METHODS = methodChoices<SaleMethod>([
  "nakit",
  "kart",
  "meal_card",
  "parcali",
  "account",
]);

export interface CampaignQuote {
  campaign_name: string;
  discount_cents: number;
}

/** The campaign quote is asked for only while nothing else discounts the basket. */
export const wantsQuote = (
  lineCount: number,
  discountType: DiscountType | null,
  couponApplied: boolean,
) => lineCount > 0 && discountType === null && !couponApplied;

export interface SaleTotals {
  subtotal: number;
  campaign: number;
  manual: number;
  coupon: number;
  applied: number;
  total: number;
  /** The campaign row is shown. */
  campaignShown: boolean;
}

/** A coupon wins over a manual discount, which wins over the campaign. */
export function saleTotals(
  subtotal: number,
  discountType: DiscountType | null,
  discountValue: number,
  coupon: AppliedCoupon | null,
  quote: CampaignQuote | null,
): SaleTotals {
  const campaign = quote ? centsToLira(quote.discount_cents) : 0;
  const manual = discountAmount(discountType, discountValue, subtotal);
  const couponOff = coupon ? centsToLira(coupon.discount_cents) : 0;
  const applied = coupon
    ? Math.min(couponOff, subtotal)
    : manual > 0
      ? manual
      : campaign;
  return {
    subtotal,
    campaign,
    manual,
    coupon: couponOff,
    applied,
    total: round2(subtotal - applied),
    campaignShown: quote !== null && campaign > 0 && coupon === null,
  };
}

export interface CashRounding {
  due: number;
  /** "Nakit yuvarlama (<T> →)" and its value, only when rounding changes the amount. */
  row: { label: string; value: string } | null;
}

export function cashRounding(total: number, step: number): CashRounding {
  const due = step > 0 ? roundCash(total, step) : total;
  const diff = round2(due - total);
  if (Math.abs(due - total) <= 0.004) return { due, row: null };
  return {
    due,
    row: {
      label: `Nakit yuvarlama (${formatMoney(total)} →)`,
      value: `${formatMoney(due)} (${diff > 0 ? "+" : ""}${formatMoney(diff)})`,
    },
  };
}

/** "Para Üstü" or "Eksik" under the cash received; null while nothing was received. */
export function changeLine(
  received: number | null,
  due: number,
): { short: boolean; amount: number } | null {
  if (!received || received <= 0) return null;
  const d = round2(received - due);
  return d < 0 ? { short: true, amount: -d } : { short: false, amount: d };
}

/** What the checkout holds when it is sent. */
export interface CheckoutFields {
  lines: readonly CartLine[];
  method: SaleMethod;
  provider: string | null;
  accountId: number | null;
  customerName: string;
  packageOn: boolean;
  delivery: { name: string; phone: string; address: string; note: string };
  split: Split;
  splitMode: SplitMode;
  splitProvider: string | null;
  lineMethods: Readonly<Record<string, LineMethod>>;
  discountType: DiscountType | null;
  discountValue: number;
  pin: string;
  coupon: AppliedCoupon | null;
  total: number;
}

export function maySubmit(f: CheckoutFields): boolean {
  if (f.lines.length === 0) return false;
  if (Number.isNaN(f.discountValue)) return false;
  if (
    f.packageOn &&
    f.customerName.trim() === "" &&
    f.delivery.name.trim() === ""
  )
    return false;
  if (f.method === "parcali") {
    if (!splitStatus(f.split, f.total).balanced) return false;
    if (f.split.meal > 0 && !f.splitProvider) return false;
  }
  if (f.method === "meal_card" && !f.provider) return false;
  if (f.method === "account" && f.accountId === null) return false;
  return true;
}

/** What goes on a card: the total for "kart", the split's card part (T − cash in line mode) for "parcali". */
export function cardAmount(
  f: Pick<CheckoutFields, "method" | "split" | "total">,
): number {
  if (f.method === "kart") return f.total;
  if (f.method === "parcali") return round2(f.split.card);
  return 0;
}

/** The basket's lines belong to more than one business (a line without one counts as business 1). */
export function spansBusinesses(
  lines: readonly Pick<CartLine, "business_id">[],
): boolean {
  return new Set(lines.map((l) => l.business_id ?? 1)).size > 1;
}

export const needsIntent = (f: CheckoutFields) =>
  cardAmount(f) > 0.005 && spansBusinesses(f.lines);

export const SALE_ACTION = "FİŞ BAS & SIRAYA AL";

export function footerLabel(
  submitting: boolean,
  intent: PaymentIntent | null,
  intentNeeded: boolean,
): string {
  if (submitting) return "Kaydediliyor…";
  if (awaitsLegs(intent)) return "POS ÇEKİMLERİNİ TAMAMLA";
  if (intentNeeded) return "KART ÇEKİMİNE GEÇ";
  return SALE_ACTION;
}

export type FooterHint =
  { kind: "legs"; text: string } | { kind: "text"; text: string } | null;

export function footerHint(
  f: CheckoutFields,
  intent: PaymentIntent | null,
): FooterHint {
  if (awaitsLegs(intent)) {
    const n = unconfirmedLegs(intent).length;
    return {
      kind: "legs",
      text: `${n} işletmenin POS çekimi onaylanmadı — fiş ancak hepsi onaylanınca basılır.`,
    };
  }
  if (
    f.packageOn &&
    f.customerName.trim() === "" &&
    f.delivery.name.trim() === ""
  )
    return {
      kind: "text",
      text: "Paket servis için müşteri ya da alıcı adı zorunlu.",
    };
  if (f.method === "parcali" && !splitStatus(f.split, f.total).balanced)
    return {
      kind: "text",
      text: `${f.split.meal > 0 ? "Nakit + Kart + Yemek Kartı" : "Nakit + Kart"} toplamı ${formatMoney(f.total)} olmalı.`,
    };
  return null;
}

/** The lines as the sale, the quote, the coupon check and the card charge take them. */
export function saleItems(
  f: Pick<CheckoutFields, "lines" | "method" | "splitMode" | "lineMethods">,
): NewOrderItemInput[] {
  const byLine = f.method === "parcali" && f.splitMode === "kalem";
  return toOrderItems(f.lines, {
    payMethod: (l) => (byLine ? (f.lineMethods[l.temp_id] ?? "nakit") : null),
  });
}

/** A typed text trimmed, or null when nothing is left. */
export const orNull = (s: string) => (s.trim() === "" ? null : s.trim());

/** The split amounts (for "parcali" only) and the meal-card provider of the single or the split payment. */
export function paymentAmounts(
  f: Pick<CheckoutFields, "method" | "split" | "provider" | "splitProvider">,
) {
  const split = f.method === "parcali";
  return {
    cash_amount: split ? f.split.cash : null,
    card_amount: split ? f.split.card : null,
    meal_card_amount: split ? f.split.meal : null,
    meal_card_provider:
      f.method === "meal_card"
        ? f.provider
        : split && f.split.meal > 0
          ? f.splitProvider
          : null,
  };
}

export type SaleInput = Omit<CreateOrderInput, "discount_value"> & {
  discount_value?: number;
};

/** The fourteen keys of the counter sale; `discount_value` only when above 0. */
export function saleInput(
  f: CheckoutFields,
  clientRequestId: string,
): SaleInput {
  const delivery: DeliveryInfo | null = f.packageOn
    ? {
        name: orNull(f.delivery.name) ?? orNull(f.customerName),
        phone: orNull(f.delivery.phone),
        address: orNull(f.delivery.address),
        note: orNull(f.delivery.note),
      }
    : null;
  return {
    customer_name: f.customerName.trim(),
    payment_method: f.method,
    items: saleItems(f),
    ...paymentAmounts(f),
    account_id: f.method === "account" ? f.accountId : null,
    discount_type: f.discountType,
    ...(f.discountValue > 0 ? { discount_value: f.discountValue } : {}),
    approver_pin: orNull(f.pin),
    coupon: f.coupon,
    delivery,
    client_request_id: clientRequestId,
  };
}

export function saleDoneText(
  queueNo: number | string | null | undefined,
): string {
  return `Sıra No: ${queueNo ?? "-"} — fiş basıldı, sıraya alındı.`;
}

/** "Gönderilmemiş Kalemler": what is lost on leaving. */
export function leaveText(totalQty: number): string {
  return `Sepette fiş basılmamış ${totalQty} kalem var. Çıkarsanız bu kalemler sepetten silinir.`;
}

/** The money field's amount off: empty as 0, unreadable kept as NaN (the sale waits), held to 0..S. */
export function amountOff(lira: number | null, subtotal: number): number {
  if (lira === null) return 0;
  if (Number.isNaN(lira)) return NaN;
  return clamp(lira, 0, Math.max(0, subtotal));
}

/** A typed discount value: comma as the point, unreadable as 0, held to 0..S for an amount and 0..100 for a rate. */
export function clampDiscount(
  type: DiscountType,
  text: string,
  subtotal: number,
): number {
  const n = Number(text.trim().replace(",", "."));
  const v = Number.isFinite(n) ? n : 0;
  return clamp(v, 0, type === "tutar" ? Math.max(0, subtotal) : 100);
}
