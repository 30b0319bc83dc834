// The table map's rules: what state a tile shows, how long its bill has been open, how tiles are grouped by zone
// and what a tap on a tile does.

import { tableStatuses } from "$lib/labels";
import { formatMoney } from "$lib/money";
import { formatClock } from "$lib/time";
import { turkishOrder } from "$lib/collate";

export type TableStatus = "available" | "occupied" | "paying" | "closed";

export interface TableRow {
  id: number;
  table_no: string;
  label: string | null;
  capacity: number;
  status: TableStatus | string;
  sort_order: number;
  open_session_id: number | null;
  open_total: number;
  open_since: string | null;
  zone: string | null;
  remote_open_total: number;
  prepaid_total: number;
}

export interface Reservation {
  tableId: number;
  startsAt: string;
  customerName: string;
  partySize: number;
}

export type Tone = "available" | "occupied" | "paying" | "closed";

export const hasLocalBill = (t: Pick<TableRow, "open_session_id">) =>
  t.open_session_id !== null && t.open_session_id !== undefined;

/** The cloud may still call a table free while this device already holds its bill. */
export function displayedState(
  t: Pick<TableRow, "status" | "open_session_id">,
): Tone {
  if (hasLocalBill(t) && t.status === "available") return "occupied";
  return (["available", "occupied", "paying", "closed"] as const).includes(
    t.status as Tone,
  )
    ? (t.status as Tone)
    : "closed";
}

export function stateLabel(state: string): string {
  return tableStatuses[state] ?? state;
}

export function tileName(t: TableRow): string {
  return `Masa ${t.table_no} — ${stateLabel(displayedState(t))}`;
}

/** A stable sort by `sort_order`; the command already orders by `sort_order`, then `id`. */
export function sortTables(rows: readonly TableRow[]): TableRow[] {
  return rows.slice().sort((a, b) => a.sort_order - b.sort_order);
}

const zoneOf = (t: TableRow) =>
  typeof t.zone === "string" && t.zone.trim() !== "" ? t.zone : null;

const collator = turkishOrder;

/** The distinct non-empty zones in Turkish order. */
export function zonesOf(rows: readonly TableRow[]): string[] {
  const zones = new Set<string>();
  for (const t of rows) {
    const z = zoneOf(t);
    if (z !== null) zones.add(z);
  }
  return [...zones].sort(collator.compare);
}

/** "all", a zone name, or the tables without a zone. */
export type ZoneFilter =
  { kind: "all" } | { kind: "zone"; zone: string } | { kind: "none" };

export interface ZoneTab {
  label: string;
  filter: ZoneFilter;
  /** Tables of the tab with a local open bill; the badge is hidden at 0. */
  openCount: number;
}

export function matchesZone(t: TableRow, f: ZoneFilter): boolean {
  if (f.kind === "all") return true;
  if (f.kind === "none") return zoneOf(t) === null;
  return zoneOf(t) === f.zone;
}

export function sameFilter(a: ZoneFilter, b: ZoneFilter): boolean {
  return (
    a.kind === b.kind &&
    (a.kind !== "zone" || (b.kind === "zone" && a.zone === b.zone))
  );
}

/** The tab bar; empty when no table has a zone, so the bar is not shown at all. */
export function zoneTabs(rows: readonly TableRow[]): ZoneTab[] {
  const zones = zonesOf(rows);
  if (zones.length === 0) return [];
  const filters: [string, ZoneFilter][] = [
    ["Tümü", { kind: "all" }],
    ...zones.map((zone): [string, ZoneFilter] => [
      zone,
      { kind: "zone", zone },
    ]),
  ];
  if (rows.some((t) => zoneOf(t) === null))
    filters.push(["Bölgesiz", { kind: "none" }]);
  return filters.map(([label, filter]) => ({
    label,
    filter,
    openCount: rows.filter((t) => matchesZone(t, filter) && hasLocalBill(t))
      .length,
  }));
}

/** A chosen zone that no table has any more falls back to all tables, so the grid never goes blank. */
export function effectiveFilter(
  tabs: readonly ZoneTab[],
  filter: ZoneFilter,
): ZoneFilter {
  return tabs.some((t) => sameFilter(t.filter, filter))
    ? filter
    : { kind: "all" };
}

export function visibleTables(
  rows: readonly TableRow[],
  filter: ZoneFilter,
): TableRow[] {
  return sortTables(rows).filter((t) => matchesZone(t, filter));
}

export interface Elapsed {
  text: string;
  tone: "neutral" | "amber" | "red";
  title: string;
}

/** How long the bill has been open; null when `open_since` is no time. */
export function elapsedSince(
  openSince: string | null | undefined,
  now: number,
): Elapsed | null {
  if (!openSince) return null;
  const since = new Date(openSince).getTime();
  if (Number.isNaN(since)) return null;
  const m = Math.max(0, Math.floor((now - since) / 60_000));
  let text: string;
  if (m < 60) text = `${m}dk`;
  else {
    const h = Math.floor(m / 60);
    const r = m % 60;
    text = r === 0 ? `${h}s` : `${h}s ${r}dk`;
  }
  const tone = m >= 90 ? "red" : m >= 30 ? "amber" : "neutral";
  return { text, tone, title: `Adisyon ${text} önce açıldı` };
}

/** Partial payments below a tenth of a kuruş are rounding dust, not a payment. */
export function partialPaymentNote(t: TableRow): string | null {
  if (!hasLocalBill(t) || !(t.prepaid_total > 0.001)) return null;
  return `Kısmi ödendi · ${formatMoney(t.prepaid_total)}`;
}

/** The amount a tile shows in large type and whether it is the cloud's. */
export function tileAmount(
  t: TableRow,
): { amount: number; remote: boolean } | null {
  if (hasLocalBill(t)) return { amount: t.open_total, remote: false };
  if (t.remote_open_total > 0)
    return { amount: t.remote_open_total, remote: true };
  return null;
}

/** The last reservation of a table in the list wins. */
export function reservationsByTable(
  list: readonly Reservation[],
): Map<number, Reservation> {
  const map = new Map<number, Reservation>();
  for (const r of list) map.set(r.tableId, r);
  return map;
}

/** HH:MM of a reservation in local time; empty for a time that does not parse. */
export function reservationClock(startsAt: string | null | undefined): string {
  if (!startsAt) return "";
  const d = new Date(startsAt);
  return Number.isNaN(d.getTime()) ? "" : formatClock(d);
}

export function reservationWarning(r: Reservation): string {
  return `Bu masa rezerveli: ${r.customerName} (${r.partySize} kişi) · ${reservationClock(r.startsAt)}`;
}

export type TileAction =
  | { kind: "go"; path: string }
  | { kind: "elsewhere"; message: string }
  | { kind: "day_closed"; message: string }
  | { kind: "open"; guests: number };

/** What a tap on a tile does. */
export function tileAction(t: TableRow, dayClosed: boolean): TileAction {
  if (hasLocalBill(t)) return { kind: "go", path: `/pos/${t.open_session_id}` };
  const busy = t.status === "occupied" || t.status === "paying";
  const cloudOrders = t.status === "occupied" && t.remote_open_total > 0;
  if (busy && !cloudOrders)
    return {
      kind: "elsewhere",
      message: `Masa ${t.table_no} başka bir terminalde/garsonda açık görünüyor — bu cihazdan açılamaz.`,
    };
  if (dayClosed)
    return {
      kind: "day_closed",
      message: "Gün kapalı — masa açmak için önce günü açın (Gün Sonu ekranı).",
    };
  return { kind: "open", guests: t.capacity > 0 ? t.capacity : 2 };
}
