// The bill payment's rules that need no program: the amounts from subtotal to what the drawer takes, the split into
// parts (equal, by item, added by hand), the checks before a close and the words on the primary button.

import type { SplitPart } from "$lib/commands/types";
import { mealCardProviders, methodChoices } from "$lib/labels";
import { formatMoney, round2 } from "$lib/money";
import { cashDue } from "./amounts";
import { awaitsLegs, type PaymentIntent } from "./intent";

export type BillMethod = "cash" | "card" | "transfer" | "meal_card" | "account";
export type PartMethod = "nakit" | "kart" | "meal_card" | "account";
export type ChargeType = "amount" | "percent";

export const BILL_METHODS = methodChoices<BillMethod>([
  "cash",
  "card",
  "transfer",
  "meal_card",
  "account",
]);

export const PART_METHODS = methodChoices<PartMethod>(
  ["nakit", "kart", "meal_card", "account"],
  ["meal_card", "account"],
);

export const TIP_PERCENTS = [0, 5, 10, 15] as const;

/** A transfer has no method of its own in the order engine: it is recorded as a card payment. */
export function sentMethod(m: BillMethod): string {
  if (m === "cash") return "nakit";
  if (m === "card" || m === "transfer") return "kart";
  return m;
}

export interface PickedItem {
  item_local_id: number;
  qty: number;
}

export interface BillPart {
  method: PartMethod;
  amount: number;
  provider: string | null;
  accountId: number | null;
  items: PickedItem[];
}

export interface LiveItem {
  local_id: number;
  name_snapshot: string;
  qty: number;
  line_total: number;
}

interface BillOrderLike {
  status: string;
  items: (LiveItem & { status: string })[];
}

/** The items still on the bill: neither the item nor its order was voided. */
export function liveItems(orders: readonly BillOrderLike[]): LiveItem[] {
  return orders
    .filter((o) => o.status !== "void")
    .flatMap((o) => o.items.filter((i) => i.status !== "void"));
}

export interface AmountInput {
  subtotal: number;
  remoteTotal?: number | null;
  onlinePaid?: number | null;
  prepaid?: number | null;
  chargeType: ChargeType;
  chargeValue: number;
  /** null: the custom tip in lira applies. */
  tipPercent: number | null;
  customTip: number | null;
  method: BillMethod;
  rounding: number;
}

export interface BillAmounts {
  sc: number;
  k: number;
  q: number;
  p: number;
  m: number;
  tip: number;
  a: number;
  cd: number;
  /** "Nakit yuvarlama (…) uygulandı — kayıtlı tutar …." when the rounding changes the cash. */
  roundingNote: string | null;
}

export function billAmounts(i: AmountInput): BillAmounts {
  const sc = round2(
    i.chargeType === "percent"
      ? (i.subtotal * i.chargeValue) / 100
      : i.chargeValue,
  );
  const k = round2(i.subtotal + sc + (i.remoteTotal ?? 0));
  const q = round2(Math.min(i.onlinePaid ?? 0, k));
  const p = round2(Math.max(0, i.prepaid ?? 0));
  const m = round2(Math.max(0, k - q - p));
  const tip = round2(
    i.tipPercent === null
      ? Math.max(0, i.customTip ?? 0)
      : (k * i.tipPercent) / 100,
  );
  const a = round2(m + tip);
  const cd = cashDue(i.method, i.rounding, m, tip, a);
  const roundingNote =
    i.method === "cash" && i.rounding > 0 && Math.abs(cd - a) > 0.005
      ? `Nakit yuvarlama (${formatMoney(i.rounding)}) uygulandı — kayıtlı tutar ${formatMoney(a)}.`
      : null;
  return { sc, k, q, p, m, tip, a, cd, roundingNote };
}

export const sumParts = (parts: readonly BillPart[]) =>
  parts.reduce((s, p) => round2(s + p.amount), 0);

const part = (method: PartMethod, amount: number): BillPart => ({
  method,
  amount,
  provider: null,
  accountId: null,
  items: [],
});

/** n cash parts of M / n; the last one takes what rounding left. */
export function equalParts(m: number, n: number): BillPart[] {
  const each = round2(m / n);
  return Array.from({ length: n }, (_, i) =>
    part("nakit", i < n - 1 ? each : round2(m - each * (n - 1))),
  );
}

/** "Kalem seç": two empty parts, cash and card. */
export const pickParts = (): BillPart[] => [part("nakit", 0), part("kart", 0)];

/** "Parça ekle": a cash part with what is still unassigned. */
export function addPart(parts: readonly BillPart[], m: number): BillPart[] {
  return [...parts, part("nakit", round2(Math.max(0, m - sumParts(parts))))];
}

export function removePart(parts: readonly BillPart[], index: number) {
  return parts.length <= 1 ? [...parts] : parts.filter((_, i) => i !== index);
}

/** A part's new method: a meal card keeps or takes the first provider, an account keeps or takes the only one. */
export function withMethod(
  p: BillPart,
  method: PartMethod,
  accountIds: readonly number[],
): BillPart {
  return {
    ...p,
    method,
    provider:
      method === "meal_card" ? (p.provider ?? mealCardProviders[0][0]) : null,
    accountId:
      method === "account"
        ? (p.accountId ?? (accountIds.length === 1 ? accountIds[0] : null))
        : null,
  };
}

const unitPrice = (item: LiveItem) =>
  item.qty > 0 ? item.line_total / item.qty : 0;

const heldBy = (p: BillPart, itemId: number) =>
  p.items.find((x) => x.item_local_id === itemId)?.qty ?? 0;

/** How much of an item all parts hold. */
export const assignedQty = (parts: readonly BillPart[], itemId: number) =>
  parts.reduce((s, p) => s + heldBy(p, itemId), 0);

/** The price of the item's quantity in a part (one unit when the part holds none). */
export const pickPrice = (item: LiveItem, p: BillPart | undefined) =>
  round2(unitPrice(item) * Math.max(1, p ? heldBy(p, item.local_id) : 0));

function pricedPart(p: BillPart, items: readonly LiveItem[]): BillPart {
  const amount = p.items.reduce((s, x) => {
    const item = items.find((i) => i.local_id === x.item_local_id);
    return item ? s + unitPrice(item) * x.qty : s;
  }, 0);
  return { ...p, amount: round2(amount) };
}

/** A tap on an item in item-pick mode: one more unit in the active part, or out of it once it would pass the room. */
export function tapItem(
  parts: readonly BillPart[],
  active: number,
  item: LiveItem,
  items: readonly LiveItem[],
): BillPart[] {
  const target = parts[active];
  if (!target) return [...parts];
  const held = heldBy(target, item.local_id);
  const room = item.qty - (assignedQty(parts, item.local_id) - held);
  if (room <= 0) return [...parts];
  const next = held + 1;
  const others = target.items.filter((x) => x.item_local_id !== item.local_id);
  const picked =
    next > room
      ? others
      : [...others, { item_local_id: item.local_id, qty: next }];
  return parts.map((p, i) =>
    i === active ? pricedPart({ ...p, items: picked }, items) : p,
  );
}

/** Every part scaled so the sum meets M; the last takes what rounding left. */
export function scaleParts(parts: readonly BillPart[], m: number): BillPart[] {
  const sum = sumParts(parts);
  if (sum <= 0) return [...parts];
  const ratio = m / sum;
  let given = 0;
  return parts.map((p, i) => {
    const amount =
      i < parts.length - 1 ? round2(p.amount * ratio) : round2(m - given);
    given = round2(given + amount);
    return { ...p, amount };
  });
}

export function splitStatus(parts: readonly BillPart[], m: number): string {
  const sum = sumParts(parts);
  if (Math.abs(sum - m) < 0.005) return "Dengeli";
  return sum < m
    ? `Kalan: ${formatMoney(round2(m - sum))}`
    : `Fazla: ${formatMoney(round2(sum - m))}`;
}

export const isBalanced = (parts: readonly BillPart[], m: number) =>
  Math.abs(sumParts(parts) - m) < 0.005;

/** Assigned quantity shown whole, or with one decimal. */
export const qtyText = (q: number) =>
  Number.isInteger(q) ? String(q) : q.toFixed(1);

export interface CloseFields {
  split: boolean;
  pick: boolean;
  parts: BillPart[];
  method: BillMethod;
  provider: string | null;
  accountId: number | null;
  m: number;
}

export type CloseCheck =
  { ok: true } | { ok: false; error: string; parts?: BillPart[] };

/** The checks of a close before anything is sent; item-pick parts off the remainder are scaled once. */
export function checkClose(f: CloseFields): CloseCheck {
  if (f.split) {
    const sum = sumParts(f.parts);
    if (f.pick && sum > 0 && Math.abs(sum - f.m) >= 0.005)
      return {
        ok: false,
        parts: scaleParts(f.parts, f.m),
        error: `Tutarlar kalan hesaba (${formatMoney(f.m)}) göre güncellendi — kontrol edip tekrar Kapat'a basın.`,
      };
    if (Math.abs(sum - f.m) >= 0.005)
      return {
        ok: false,
        error: `Parçaların toplamı ${formatMoney(f.m)} olmalı (şu an ${formatMoney(sum)}).`,
      };
  }
  const missing = missingChoice(f);
  return missing ? { ok: false, error: missing } : { ok: true };
}

export const PROVIDER_MISSING = "Yemek kartı için sağlayıcı seçin.";
export const ACCOUNT_MISSING =
  "Cari (veresiye) için bir cari kart seçin veya oluşturun.";

function missingChoice(
  f: Pick<CloseFields, "split" | "parts" | "method" | "provider" | "accountId">,
): string | null {
  if (f.split) {
    if (f.parts.some((p) => p.method === "meal_card" && !p.provider))
      return PROVIDER_MISSING;
    if (f.parts.some((p) => p.method === "account" && p.accountId === null))
      return ACCOUNT_MISSING;
    return null;
  }
  if (f.method === "meal_card" && !f.provider) return PROVIDER_MISSING;
  if (f.method === "account" && f.accountId === null) return ACCOUNT_MISSING;
  return null;
}

export const choiceMissing = (
  f: Pick<CloseFields, "split" | "parts" | "method" | "provider" | "accountId">,
) => missingChoice(f) !== null;

/** The account charges to check against their limits: one per account in a split, M for a single account sale. */
export function accountCharges(
  f: CloseFields,
): { accountId: number; charge: number }[] {
  if (!f.split)
    return f.method === "account" && f.accountId !== null
      ? [{ accountId: f.accountId, charge: f.m }]
      : [];
  const sums = new Map<number, number>();
  for (const p of f.parts)
    if (p.method === "account" && p.accountId !== null)
      sums.set(p.accountId, round2((sums.get(p.accountId) ?? 0) + p.amount));
  return [...sums].map(([accountId, charge]) => ({ accountId, charge }));
}

/** The card part of the close: the card parts of a split, A for a single card payment; a transfer never. */
export function cardTotal(
  f: Pick<CloseFields, "split" | "parts" | "method">,
  a: number,
): number {
  if (f.split)
    return round2(
      f.parts
        .filter((p) => p.method === "kart")
        .reduce((s, p) => s + p.amount, 0),
    );
  return f.method === "card" ? a : 0;
}

/** Cash goes into the drawer: a cash part, or the single method cash. */
export const takesCash = (
  f: Pick<CloseFields, "split" | "parts" | "method">,
) =>
  f.split ? f.parts.some((p) => p.method === "nakit") : f.method === "cash";

export function splitsSent(parts: readonly BillPart[], pick: boolean) {
  return parts.map((p): SplitPart => ({
    method: p.method,
    amount: p.amount,
    meal_card_provider: p.method === "meal_card" ? p.provider : null,
    items: pick ? p.items.map((x) => ({ ...x })) : [],
    account_id: p.method === "account" ? p.accountId : null,
  }));
}

export function primaryLabel(
  closing: boolean,
  intent: PaymentIntent | null,
  intentNeeded: boolean,
): string {
  if (closing) return "Kapatılıyor…";
  if (awaitsLegs(intent)) return "POS Çekimlerini Tamamla";
  if (intentNeeded) return "Kart Çekimine Geç";
  return "Adisyonu Kapat ve Bas";
}

export const intentLink = (unconfirmed: number) =>
  `${unconfirmed} işletmenin POS çekimi onaylanmadı — adisyon ancak hepsi onaylanınca kapanır ve fiş basılır. (Göster)`;

export const closedText = (tableNo: string) =>
  `Masa ${tableNo} adisyonu kapatıldı, fiş basıldı`;

export const QR_LOCK_NOTE =
  "Müşteri şu anda QR'dan ödeme yapıyor. Birkaç saniye bekleyip ekranı yenileyin. Ödeme tamamlanmadıysa yine de kapatmak için bu kutuyu işaretleyin.";
export const QR_LOCK_ERROR =
  "Müşteri şu anda QR'dan ödeme yapıyor. Birkaç saniye bekleyip yenileyin — yine de kapatacaksanız aşağıdaki kutuyu işaretleyin.";
export const CREDIT_PROMPT =
  "Bu tutar cariye yazılırsa kredi limiti aşılıyor. Devam için yönetici PIN'i gerekli.";
export const TIP_NOTE = (a: number) =>
  `Bahşiş ciroya ve KDV matrahına GİRMEZ; tahsilat olarak kaydedilir (kasadan alınacak toplam: ${formatMoney(a)}).`;

/** "Masa 5 · Bahçe · 2 sipariş". */
export function dialogHeader(s: {
  table_no: string;
  table_label: string | null;
  orders: readonly unknown[];
}): string {
  return `Masa ${s.table_no}${s.table_label ? ` · ${s.table_label}` : ""} · ${s.orders.length} sipariş`;
}
