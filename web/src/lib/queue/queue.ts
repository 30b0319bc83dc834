// The queue screen's rules that need no program: elapsed times, search, order and paging, what a card offers, the
// unpaid list across midnight, the items dialog's groups, and the edit dialog's form, totals and input.

import { foldTr } from "$lib/commands/errors";
import type { QueueOrder, SelectedModifier } from "$lib/commands/types";
import { paymentMethodLabel, queueStatuses } from "$lib/labels";
import { round2 } from "$lib/money";

export type QueueStatus = "beklemede" | "hazir" | "teslim";
export type QueueFilter = "all" | "aktif" | "beklemede" | "hazir";

export interface QueueEntry extends QueueOrder {
  served_at: string | null;
  payment_method: string;
  payment_status: string | null;
  is_paket: boolean;
  business_ids: number[];
  item_count: number;
  total: number;
}

export interface UnpaidOrder {
  orderRef: string;
  orderLocalId: number;
  customerName: string | null;
  total: number | null;
}

export interface OrderDetailItem {
  local_id: number;
  menu_item_id: number | null;
  name_snapshot: string;
  qty: number;
  unit_price: number;
  modifiers: SelectedModifier[] | null;
  line_note: string | null;
  station: string | null;
  service_type: string | null;
  pay_method: string | null;
  business_id: number | null;
  line_total: number;
}

export interface OrderDetail {
  local_id: number;
  customer_name: string | null;
  payment_method: string | null;
  discount_type: string | null;
  discount_value: number | null;
  cash_amount: number | null;
  card_amount: number | null;
  meal_card_amount: number | null;
  meal_card_provider: string | null;
  total: number;
  items: OrderDetailItem[];
}

export const PAGE_SIZE = 12;
export const PAGE_PROXIMITY_PX = 400;
export const QUEUE_POLL_MS = 4000;
export const CLOCK_MS = 1000;
export const PAY_ARM_MS = 3000;

export const statusLabel = (s: string) => queueStatuses[s] ?? s;
export const customerOf = (e: { customer_name: string | null }) =>
  e.customer_name || "İsimsiz";

const pad2 = (n: number) => String(n).padStart(2, "0");

/** H:MM:SS from one hour on, else MM:SS. */
export function clockText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const rest = `${pad2(m)}:${pad2(s % 60)}`;
  return h > 0 ? `${h}:${rest}` : rest;
}

/** From the order's creation to now, or to the hand-over once handed over; labelled accordingly. */
export function elapsed(
  e: Pick<QueueEntry, "created_at" | "served_at" | "queue_status">,
  now: number,
): { label: string; text: string } {
  const served = e.queue_status === "teslim";
  const start = new Date(e.created_at).getTime();
  const endAt = served && e.served_at ? new Date(e.served_at).getTime() : now;
  const secs =
    Number.isNaN(start) || Number.isNaN(endAt) ? 0 : (endAt - start) / 1000;
  return {
    label: served ? "Toplam Süre" : "Geçen Süre",
    text: clockText(secs),
  };
}

/** Digits match inside the queue number; otherwise (or failing that) the folded name must contain the text. */
export function matchesSearch(
  e: Pick<QueueEntry, "queue_no" | "customer_name">,
  search: string,
): boolean {
  const t = search.trim();
  if (t === "") return true;
  if (/^\d+$/.test(t) && String(e.queue_no).includes(t)) return true;
  return foldTr(e.customer_name ?? "").includes(foldTr(t));
}

const statusRank = (s: string) => {
  const i = ["beklemede", "hazir", "teslim"].indexOf(s);
  return i < 0 ? 3 : i;
};

export function sortQueue<
  T extends Pick<QueueEntry, "queue_status" | "queue_no">,
>(list: readonly T[]): T[] {
  return list
    .slice()
    .sort(
      (a, b) =>
        statusRank(a.queue_status) - statusRank(b.queue_status) ||
        a.queue_no - b.queue_no,
    );
}

export function passesFilter(status: string, filter: QueueFilter): boolean {
  if (filter === "all") return true;
  if (filter === "aktif") return status !== "teslim";
  return status === filter;
}

export function queueCounts(list: readonly Pick<QueueEntry, "queue_status">[]) {
  const n = (s: string) => list.filter((e) => e.queue_status === s).length;
  return {
    all: list.length,
    active: list.filter((e) => e.queue_status !== "teslim").length,
    beklemede: n("beklemede"),
    hazir: n("hazir"),
    teslim: n("teslim"),
  };
}

/** The entries the filter and search keep, in screen order. */
export function visibleQueue(
  list: readonly QueueEntry[],
  filter: QueueFilter,
  search: string,
): QueueEntry[] {
  return sortQueue(
    list.filter(
      (e) => passesFilter(e.queue_status, filter) && matchesSearch(e, search),
    ),
  );
}

/** The paging line under the cards: a button with what is left, a note when all of a long list shows, or nothing. */
export function pagingLine(
  total: number,
  pageSize: number,
): { kind: "more"; text: string } | { kind: "all"; text: string } | null {
  if (total > pageSize)
    return {
      kind: "more",
      text: `Daha fazla göster (${total - pageSize} sipariş daha)`,
    };
  if (total > PAGE_SIZE)
    return { kind: "all", text: `${total} siparişin tamamı gösteriliyor.` };
  return null;
}

/** The end of the list is within reach of the view. */
export const nearEnd = (bottom: number, viewHeight: number) =>
  bottom - viewHeight <= PAGE_PROXIMITY_PX;

const NO_TOGGLE: Record<string, string> = {
  parcali: "Parçalı ödeme — değişiklik için Düzenle",
  meal_card: "Yemek kartı — değişiklik için Düzenle",
  account: "",
};

export interface CardOffer {
  main: { label: string; to: QueueStatus; title?: string };
  /** The payment chip is a two-tap button; else a label with `payTitle`. */
  payToggle: boolean;
  payTitle: string | undefined;
  moveToTable: boolean;
  edit: boolean;
  editDisabled: boolean;
  cancel: boolean;
  refund: boolean;
}

/** What a card shows, by the order's status, payment and the rights of the head office and the cashier. */
export function cardOffer(
  e: Pick<QueueEntry, "queue_status" | "payment_method" | "payment_status">,
  capVoid: boolean,
  cashierCanVoid: boolean | null | undefined,
): CardOffer {
  const served = e.queue_status === "teslim";
  const unpaid = e.payment_status === "unpaid";
  const main: CardOffer["main"] =
    e.queue_status === "beklemede"
      ? { label: "Hazır", to: "hazir" }
      : e.queue_status === "hazir"
        ? { label: "Teslim Et", to: "teslim" }
        : {
            label: "Teslim Edildi · Geri Al",
            to: "hazir",
            title: "Teslim durumunu geri al (yanlışlıkla işaretlendiyse)",
          };
  const fixed = e.payment_method in NO_TOGGLE;
  const voids = capVoid && !served;
  return {
    main,
    payToggle: !served && !fixed,
    payTitle: fixed ? NO_TOGGLE[e.payment_method] || undefined : undefined,
    moveToTable: voids && unpaid,
    edit: voids,
    editDisabled: e.payment_method === "account",
    cancel: voids,
    refund: capVoid && cashierCanVoid !== false && !unpaid,
  };
}

/** The method a payment switch moves to, only between cash and card. */
export function switchedMethod(method: string): "nakit" | "kart" | null {
  if (method === "nakit") return "kart";
  if (method === "kart") return "nakit";
  return null;
}

export const armedPayText = (method: string) =>
  method === "kart" ? "Onayla: Nakit?" : "Onayla: Kart?";

/** The local date "YYYY-MM-DD". */
export function localDay(t: Date): string {
  return `${t.getFullYear()}-${pad2(t.getMonth() + 1)}-${pad2(t.getDate())}`;
}

/** Today, and also the open day's own date when it was opened on another calendar day. */
export function unpaidDays(dayOpenedAt: string | null | undefined, now: Date) {
  const today = localDay(now);
  if (!dayOpenedAt) return [today];
  const opened = new Date(dayOpenedAt);
  if (Number.isNaN(opened.getTime())) return [today];
  const day = localDay(opened);
  return day === today ? [today] : [day, today];
}

/** The lists of several days as one, each order once. */
export function unionUnpaid(lists: readonly UnpaidOrder[][]): UnpaidOrder[] {
  const seen = new Set<number>();
  const out: UnpaidOrder[] = [];
  for (const list of lists)
    for (const o of list) {
      if (seen.has(o.orderLocalId)) continue;
      seen.add(o.orderLocalId);
      out.push(o);
    }
  return out;
}

export const unpaidRef = (o: UnpaidOrder) =>
  o.customerName ? `${o.orderRef} · ${o.customerName}` : o.orderRef;

export interface ItemGroup {
  businessId: number | null;
  items: OrderDetailItem[];
  sum: number;
}

/** One group, or one per business (ascending, unassigned last) when the items span businesses in multi mode. */
export function itemGroups(
  items: readonly OrderDetailItem[],
  multiBusiness: boolean,
): ItemGroup[] {
  const ids = [...new Set(items.map((i) => i.business_id ?? null))];
  if (!multiBusiness || ids.length <= 1)
    return [{ businessId: null, items: [...items], sum: 0 }];
  ids.sort((a, b) => (a === null ? 1 : b === null ? -1 : a - b));
  return ids.map((id) => {
    const mine = items.filter((i) => (i.business_id ?? null) === id);
    return {
      businessId: id,
      items: mine,
      sum: round2(mine.reduce((s, i) => s + i.line_total, 0)),
    };
  });
}

export const itemText = (i: Pick<OrderDetailItem, "qty" | "name_snapshot">) =>
  `${i.qty}× ${i.name_snapshot}`;

export const CANCEL_REASONS = [
  "yanlis_giris",
  "musteri_vazgecti",
  "stok_yok",
  "hazirlandi_zayi",
  "diger",
] as const;

/** The paid-order warning of the cancel dialog; none for an unpaid or free order. */
export function paidWarning(
  e: Pick<QueueEntry, "payment_status" | "payment_method" | "total">,
  money: (x: number) => string,
): string | null {
  if (e.payment_status === "unpaid" || !(e.total > 0)) return null;
  const method = paymentMethodLabel(e.payment_method).toLocaleLowerCase(
    "tr-TR",
  );
  return `Bu sipariş ödenmiş (${method} · ${money(e.total)}). İptal edince tutar kasa beklentisinden düşer — parayı müşteriye geri verin. Para geri verilmeyecekse (ör. yeniden girilecek/düzeltilecek) iptal yerine düzeltme yapın; aksi hâlde gün sonunda açıklanamayan bir "fazla" oluşur.`;
}
