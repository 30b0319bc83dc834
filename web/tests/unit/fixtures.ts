// Records and render helpers shared by the unit tests: each builder gives a whole record with plain defaults, so a
// test names only the fields it is about.
import { vi } from "vitest";
import type { CartLine } from "$lib/basket";
import type { MenuCategory, MenuItem } from "$lib/menu/types";
import type { BillPart, CloseFields } from "$lib/payment/bill";
import type { SessionView } from "$lib/tables/bill";
import type { TableRow } from "$lib/tables/map";

/** A text that would run script if a component ever took it as markup. */
export const HOSTILE = '<img src=x onerror="alert(1)">';

/** Rendered markup without Svelte's hydration comments. */
export const markup = (html: string) => html.replace(/<!--[\s\S]*?-->/g, "");

/** The words a reader sees in rendered markup, entities decoded and spaces collapsed. */
export const text = (html: string) =>
  markup(html)
    .replace(/<[^>]+>/g, " ")
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/&quot;/g, '"')
    .replace(/&amp;/g, "&")
    .replace(/\s+/g, " ")
    .trim();

export const cartLine = (over: Partial<CartLine> = {}): CartLine => ({
  temp_id: crypto.randomUUID(),
  menu_item_id: 1,
  name: "Köfte",
  qty: 1,
  unit_price: 120,
  modifiers: [],
  line_note: null,
  station: "kitchen",
  business_id: null,
  is_drink: false,
  ...over,
});

export const bill = (over: Partial<SessionView> = {}): SessionView => ({
  local_id: 10,
  table_id: 5,
  table_no: "5",
  table_label: null,
  status: "open",
  guest_count: 2,
  waiter_staff_id: null,
  opened_at: "2026-03-01T10:00:00Z",
  closed_at: null,
  subtotal: 0,
  remote_total: 0,
  total: 0,
  note: null,
  note_remind_at: null,
  server_closed_hint: false,
  bill_printed_at: null,
  orders: [],
  remote_orders: [],
  ...over,
});

export const table = (over: Partial<TableRow> = {}): TableRow => ({
  id: 1,
  table_no: "5",
  label: null,
  capacity: 4,
  status: "available",
  sort_order: 0,
  open_session_id: null,
  open_total: 0,
  open_since: null,
  zone: null,
  remote_open_total: 0,
  prepaid_total: 0,
  ...over,
});

type Answers = Record<string, unknown>;

/** A menu category; `sort_order` places it. */
export const menuCategory = (
  id: number,
  sort_order: number,
  over: Partial<MenuCategory> = {},
) =>
  ({
    id,
    name: `K${id}`,
    station: null,
    sort_order,
    is_active: true,
    ...over,
  }) as MenuCategory;

export const menuItem = (
  id: number,
  category_id: number | null,
  sort_order = 0,
  over: Partial<MenuItem> = {},
): MenuItem => ({
  id,
  category_id,
  name: `U${id}`,
  price: 10,
  is_available: true,
  sort_order,
  is_box_menu: false,
  no_solo_ticket: false,
  business_id: 1,
  cost_cents: 0,
  image_url: null,
  image_local: null,
  ...over,
});
/** Stubs the program behind /ipc/invoke/: each answer is a value or a handler; a missing one is unknown. */
export function program(answers: Answers) {
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init?: RequestInit) => {
      const name = decodeURIComponent(url.replace("/ipc/invoke/", ""));
      const args = JSON.parse(String(init?.body ?? "{}"));
      calls.push({ name, args });
      let a = answers[name];
      if (typeof a === "function") {
        try {
          a = { ok: await a(args) };
        } catch (e) {
          a = { err: String(e) };
        }
      } else
        a = a === undefined ? { err: `Komut bulunamadı: ${name}` } : { ok: a };
      return new Response(JSON.stringify(a), {
        headers: { "Content-Type": "application/json" },
      });
    }),
  );
  return calls;
}

/** A local storage held in memory. */
export class MemoryStorage {
  data = new Map<string, string>();
  getItem(k: string) {
    return this.data.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.data.set(k, v);
  }
  removeItem(k: string) {
    this.data.delete(k);
  }
}

export const billPart = (over: Partial<BillPart> = {}): BillPart => ({
  method: "nakit",
  amount: 0,
  provider: null,
  accountId: null,
  items: [],
  ...over,
});

/** A bill's close fields: a single cash payment of 100. */
export const closeFields = (over: Partial<CloseFields> = {}): CloseFields => ({
  split: false,
  pick: false,
  parts: [],
  method: "cash",
  provider: null,
  accountId: null,
  m: 100,
  ...over,
});
