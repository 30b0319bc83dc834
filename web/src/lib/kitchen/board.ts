// The kitchen board's rules that need no program: the cards built from the open bills, the kitchen status of an
// order with the overrides set here, stations, age and urgency, paging, the chime's pace and the lists kept in local
// storage.

import { stationName } from "$lib/labels";

export type Channel = "masa" | "garson" | "pos" | "qr";
export type KdsStatus = "confirmed" | "prepping" | "ready";

export interface BoardItem {
  qty: number;
  name: string;
  mods: string;
  note: string | null;
  station: string | null;
  course: number;
}

export interface BoardOrder {
  key: string;
  channel: Channel;
  server_id: number | null;
  local_id: number | null;
  table_no: string;
  table_label: string | null;
  guest_count: number | null;
  ref: string;
  created_at: string;
  customer_note: string | null;
  total: number;
  items: BoardItem[];
}

interface Named {
  name?: unknown;
}

export interface BoardSessionItem {
  qty: number;
  name_snapshot: string;
  modifiers?: Named[] | null;
  line_note?: string | null;
  station?: string | null;
  course?: number | null;
  status?: string | null;
}

export interface BoardSession {
  table_no: string | null;
  table_label: string | null;
  guest_count: number | null;
  orders: {
    local_id: number;
    server_id?: number | null;
    local_order_ref: string;
    status: string;
    created_at: string;
    customer_note?: string | null;
    total?: number | null;
    items: BoardSessionItem[];
  }[];
  remote_orders: {
    server_id: number;
    order_no: number | string;
    source: string;
    status: string;
    created_at?: string | null;
    customer_note?: string | null;
    total: number;
    kds_prepared?: boolean | null;
    items: BoardSessionItem[];
  }[];
}

export const BOARD_POLL_MS = 4000;
export const CLOCK_MS = 1000;
export const PAGE_SIZE = 9;
export const CHIME_GAP_MS = 30_000;
export const LATE_MINUTES = 15;

const OWN_STATUSES = ["sent", "synced"];
const CLOUD_EXCLUDED = [
  "cancelled",
  "voided",
  "awaiting_approval",
  "pending_payment",
];
const ITEM_EXCLUDED = ["voided", "cancelled"];

const modsOf = (i: BoardSessionItem) =>
  (i.modifiers ?? [])
    .map((m) => (typeof m?.name === "string" ? m.name : ""))
    .filter((n) => n !== "")
    .join(", ");

const itemOf = (i: BoardSessionItem, course: number): BoardItem => ({
  qty: i.qty,
  name: i.name_snapshot,
  mods: modsOf(i),
  note: i.line_note ?? null,
  station: i.station || null,
  course,
});

const channelOf = (source: string): Channel =>
  source === "garson" ? "garson" : source === "pos" ? "pos" : "qr";

/**
 * The cards of one bill: its own orders sent to the kitchen and its cloud orders still to be made. A cloud order
 * without a time keeps the time `firstSeen` gives for its key. `prepared` collects each cloud order's flag.
 */
export function boardOrders(
  bill: BoardSession,
  tableNo: string,
  firstSeen: (key: string) => string,
  prepared: Map<number, boolean>,
): BoardOrder[] {
  const out: BoardOrder[] = [];
  const where = {
    table_no: bill.table_no || tableNo,
    table_label: bill.table_label ?? null,
    guest_count: bill.guest_count ?? null,
  };
  for (const o of bill.orders ?? []) {
    if (!OWN_STATUSES.includes(o.status)) continue;
    // A voided line is no work for the kitchen.
    const items = o.items.filter((i) => i.status !== "void");
    if (items.length === 0) continue;
    out.push({
      key: `local:${o.local_id}`,
      channel: "masa",
      server_id: o.server_id ?? null,
      local_id: o.local_id,
      ...where,
      ref: o.local_order_ref,
      created_at: o.created_at,
      customer_note: o.customer_note ?? null,
      total: o.total ?? 0,
      items: items.map((i) => itemOf(i, i.course ?? 1)),
    });
  }
  for (const r of bill.remote_orders ?? []) {
    if (CLOUD_EXCLUDED.includes(r.status)) continue;
    const items = r.items.filter(
      (i) => !ITEM_EXCLUDED.includes(i.status ?? ""),
    );
    if (items.length === 0) continue;
    const key = `remote:${r.server_id}`;
    prepared.set(r.server_id, r.kds_prepared === true);
    out.push({
      key,
      channel: channelOf(r.source),
      server_id: r.server_id,
      local_id: null,
      ...where,
      ref: `#${r.order_no}`,
      created_at: r.created_at || firstSeen(key),
      customer_note: r.customer_note ?? null,
      total: r.total,
      items: items.map((i) => itemOf(i, 1)),
    });
  }
  return out;
}

export interface StatusSources {
  serverOverrides: ReadonlyMap<number, KdsStatus>;
  localOverrides: ReadonlyMap<number, KdsStatus>;
  prepared: ReadonlySet<number>;
  prepping: ReadonlySet<number>;
}

/** The kitchen status of a table order: an override set here, then the cloud's sets, then the local override. */
export function statusOf(
  o: Pick<BoardOrder, "server_id" | "local_id">,
  src: StatusSources,
): KdsStatus {
  const local =
    o.local_id !== null ? src.localOverrides.get(o.local_id) : undefined;
  const s = o.server_id;
  if (s !== null) {
    const over = src.serverOverrides.get(s);
    if (over) return over;
    if (src.prepared.has(s)) return "ready";
    if (src.prepping.has(s)) return "prepping";
  }
  return local ?? "confirmed";
}

export function isDone(
  o: BoardOrder,
  src: StatusSources,
  remotePrepared: ReadonlySet<number>,
): boolean {
  if (o.channel === "masa") return statusOf(o, src) === "ready";
  return o.server_id !== null && remotePrepared.has(o.server_id);
}

/** The status the cloud's answer gives a server id. */
export const answeredStatus = (
  id: number,
  prepared: ReadonlySet<number>,
  prepping: ReadonlySet<number>,
): KdsStatus =>
  prepared.has(id) ? "ready" : prepping.has(id) ? "prepping" : "confirmed";

/** The overrides the answer does not yet confirm and whose command has not succeeded. */
export function keptOverrides(
  overrides: ReadonlyMap<number, KdsStatus>,
  succeeded: ReadonlySet<number>,
  prepared: ReadonlySet<number>,
  prepping: ReadonlySet<number>,
): Map<number, KdsStatus> {
  const kept = new Map<number, KdsStatus>();
  for (const [id, st] of overrides) {
    if (succeeded.has(id)) continue;
    if (answeredStatus(id, prepared, prepping) === st) continue;
    kept.set(id, st);
  }
  return kept;
}

/**
 * The remote-prepared set after a refresh: an id awaiting the cloud keeps its value until the cloud reports the
 * value set here (then it stops awaiting); any other id follows what the cloud reports.
 */
export function reconcileRemote(
  set: ReadonlySet<number>,
  awaiting: Map<number, boolean>,
  reported: ReadonlyMap<number, boolean>,
): { set: Set<number>; changed: boolean } {
  const next = new Set(set);
  for (const [id, value] of reported) {
    if (awaiting.has(id)) {
      if (awaiting.get(id) === value) awaiting.delete(id);
      continue;
    }
    if (value) next.add(id);
    else next.delete(id);
  }
  const changed =
    next.size !== set.size || [...next].some((id) => !set.has(id));
  return { set: next, changed };
}

/** Whether a key is among the pending ones that the previous refresh did not have. */
export function hasNewKey(
  previous: ReadonlySet<string> | null,
  current: ReadonlySet<string>,
): boolean {
  if (previous === null) return false;
  for (const k of current) if (!previous.has(k)) return true;
  return false;
}

/** The distinct stations named by items, sorted. */
export function stationsOf(orders: readonly BoardOrder[]): string[] {
  const found = new Set<string>();
  for (const o of orders)
    for (const i of o.items) if (i.station) found.add(i.station);
  return [...found].sort();
}

export const stationLabel = (station: string) =>
  station === "all" ? "Tümü" : stationName(station);

/** With a station chosen, only its items (an item without one is the kitchen's); orders left empty go. */
export function forStation(
  orders: readonly BoardOrder[],
  station: string,
): BoardOrder[] {
  if (station === "all") return [...orders];
  const out: BoardOrder[] = [];
  for (const o of orders) {
    const items = o.items.filter((i) => (i.station || "kitchen") === station);
    if (items.length > 0) out.push({ ...o, items });
  }
  return out;
}

const timeOf = (t: string) => {
  const ms = new Date(t).getTime();
  return Number.isNaN(ms) ? 0 : ms;
};

export function oldestFirst(orders: readonly BoardOrder[]): BoardOrder[] {
  return orders
    .slice()
    .sort((a, b) => timeOf(a.created_at) - timeOf(b.created_at));
}

export function newestFirst(orders: readonly BoardOrder[]): BoardOrder[] {
  return oldestFirst(orders).reverse();
}

export function ageMinutes(createdAt: string, now: number): number {
  return Math.max(0, Math.floor((now - timeOf(createdAt)) / 60_000));
}

export function ageText(minutes: number): string {
  if (minutes < 1) return "az önce";
  if (minutes < 60) return `${minutes} dk`;
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m > 0 ? `${h} sa ${m} dk` : `${h} sa`;
}

/** How long ago the board last read its data, for the connection banner. */
export function sinceText(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return s < 60 ? `${s} sn` : ageText(Math.floor(s / 60));
}

export type Urgency = "calm" | "warn" | "urgent";

export function urgencyOf(
  minutes: number,
  warnMinutes: number,
  urgentMinutes: number,
): Urgency {
  if (minutes >= urgentMinutes) return "urgent";
  if (minutes >= warnMinutes) return "warn";
  return "calm";
}

export const urgencyBadge: Record<Urgency, string | null> = {
  calm: null,
  warn: "DİKKAT",
  urgent: "ACİL",
};

export const channelLabel: Record<Channel, string> = {
  masa: "Masa",
  qr: "QR Müşteri",
  garson: "Garson",
  pos: "Diğer Kasa",
};

/** A QR or waiter order that old may have reached this device late. */
export const isLate = (o: Pick<BoardOrder, "channel">, minutes: number) =>
  (o.channel === "qr" || o.channel === "garson") && minutes >= LATE_MINUTES;

export const pageCount = (n: number) => Math.max(1, Math.ceil(n / PAGE_SIZE));

/** The page held within range when the list shrinks. */
export const clampPage = (page: number, n: number) =>
  Math.min(Math.max(1, page), pageCount(n));

export function pageOf<T>(list: readonly T[], page: number): T[] {
  const p = clampPage(page, list.length);
  return list.slice((p - 1) * PAGE_SIZE, p * PAGE_SIZE);
}

/** The repeat chime while an order is urgent: at most once per 30 seconds. */
export class ChimePace {
  last: number | null = null;

  /** Notes a chime played now (a new order's, too). */
  played(now: number): void {
    this.last = now;
  }

  /** Whether a tick with an urgent card should chime; the chime is then counted. */
  tick(now: number, soundOn: boolean, anyUrgent: boolean): boolean {
    if (!soundOn || !anyUrgent) return false;
    if (this.last !== null && now - this.last < CHIME_GAP_MS) return false;
    this.last = now;
    return true;
  }
}
