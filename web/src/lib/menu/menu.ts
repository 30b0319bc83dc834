// The menu screen's copy of the menu: ordering, filtering, the inputs it sends and how each command's answer is
// patched into the copy instead of reloading.

import type { CategoryInput, MenuItemInput } from "$lib/commands/types";
import { STATIONS, stationName } from "$lib/labels";
import { centsToLira, liraToCents } from "$lib/money";
import type { Menu, MenuCategory, MenuFilter, MenuItem } from "./types";

export const stations: readonly { id: string | null; label: string }[] = [
  ...STATIONS.map(([id, label]) => ({ id, label })),
  { id: null, label: "Yok" },
];

/** The station as the category list shows it; no station is "—". */
export function stationLabel(station: string | null | undefined): string {
  return station ? stationName(station) : "—";
}

/** Categories, items and businesses are listed by `sort_order`, then id. */
export const byOrder = (
  a: { sort_order: number; id: number },
  b: { sort_order: number; id: number },
) => a.sort_order - b.sort_order || a.id - b.id;

export function orderedCategories(menu: Menu): MenuCategory[] {
  return [...menu.categories].sort(byOrder);
}

function inFilter(item: MenuItem, filter: MenuFilter): boolean {
  if (filter === "all") return true;
  return item.category_id === (filter === "none" ? null : filter);
}

export function itemsOf(menu: Menu, filter: MenuFilter): MenuItem[] {
  return menu.items.filter((i) => inFilter(i, filter)).sort(byOrder);
}

export function countOf(menu: Menu, filter: MenuFilter): number {
  return menu.items.filter((i) => inFilter(i, filter)).length;
}

// Patches. Each answers a new menu and leaves the given one as it was.

export function replaceCategory(menu: Menu, category: MenuCategory): Menu {
  return {
    ...menu,
    categories: menu.categories.map((c) =>
      c.id === category.id ? category : c,
    ),
  };
}

export function appendCategory(menu: Menu, category: MenuCategory): Menu {
  return { ...menu, categories: [...menu.categories, category] };
}

/** The category goes; its items stay, uncategorised, as the program keeps them. */
export function removeCategory(menu: Menu, id: number): Menu {
  return {
    ...menu,
    categories: menu.categories.filter((c) => c.id !== id),
    items: menu.items.map((i) =>
      i.category_id === id ? { ...i, category_id: null } : i,
    ),
  };
}

/** A filter on a deleted category returns to "all". */
export function filterAfterDelete(filter: MenuFilter, id: number): MenuFilter {
  return filter === id ? "all" : filter;
}

export function replaceItem(menu: Menu, item: MenuItem): Menu {
  return {
    ...menu,
    items: menu.items.map((i) => (i.id === item.id ? item : i)),
  };
}

export function appendItem(menu: Menu, item: MenuItem): Menu {
  return { ...menu, items: [...menu.items, item] };
}

export function removeItem(menu: Menu, id: number): Menu {
  return { ...menu, items: menu.items.filter((i) => i.id !== id) };
}

/** Shows an availability change before the program has answered; the same call with the old value undoes it. */
export function withAvailability(
  menu: Menu,
  id: number,
  available: boolean,
): Menu {
  return {
    ...menu,
    items: menu.items.map((i) =>
      i.id === id ? { ...i, is_available: available } : i,
    ),
  };
}

/** Reads a `pos_get_menu` answer; anything missing is empty. */
export function readMenu(value: unknown): Menu {
  const v = (value ?? {}) as Partial<Menu>;
  return {
    categories: Array.isArray(v.categories) ? v.categories : [],
    items: Array.isArray(v.items) ? v.items : [],
    synced_at: typeof v.synced_at === "string" ? v.synced_at : null,
  };
}

/** "Menü senkronu: <age>": whole units, rounded down. */
export function syncAge(
  syncedAt: string | null | undefined,
  now: number = Date.now(),
): string {
  const then = syncedAt ? new Date(syncedAt).getTime() : NaN;
  if (!Number.isFinite(then)) return "hiç senkronlanmadı";
  const s = Math.max(0, Math.floor((now - then) / 1000));
  if (s < 60) return "az önce";
  if (s < 3600) return `${Math.floor(s / 60)} dk önce`;
  if (s < 86400) return `${Math.floor(s / 3600)} sa önce`;
  return `${Math.floor(s / 86400)} gün önce`;
}

/** The whole part of a typed order; 0 when it is not a number. */
export function wholeOrder(value: unknown): number {
  const n = typeof value === "number" ? value : Number(value);
  return Number.isFinite(n) ? Math.trunc(n) + 0 : 0;
}

// The category dialog.

export interface CategoryForm {
  name: string;
  station: string | null;
  sort_order: number | string | null;
  is_active: boolean;
}

export function categoryForm(category: MenuCategory | null): CategoryForm {
  if (!category)
    return { name: "", station: null, sort_order: 0, is_active: true };
  return {
    name: category.name,
    station: category.station,
    sort_order: category.sort_order,
    is_active: category.is_active,
  };
}

export function categoryInput(form: CategoryForm): CategoryInput {
  return {
    name: form.name.trim(),
    station: form.station,
    sort_order: wholeOrder(form.sort_order),
    is_active: form.is_active,
  };
}

/** The input that switches an inactive category back on, keeping the rest. */
export function reactivationInput(category: MenuCategory): CategoryInput {
  return categoryInput({ ...categoryForm(category), is_active: true });
}

// The item dialog.

export interface ItemForm {
  name: string;
  price: number;
  sort_order: number | string | null;
  category_id: number | null;
  is_available: boolean;
  no_solo_ticket: boolean;
  is_box_menu: boolean;
  business_id: number | null;
  /** Lira, as typed; an emptied number field gives null. */
  cost: number | string | null;
}

/**
 * Opening values: a new item takes the filter's category (none for "all" and uncategorised) and, with one
 * business, business 1; an edited item its own values.
 */
export function itemForm(
  item: MenuItem | null,
  filter: MenuFilter,
  multiBusiness: boolean,
): ItemForm {
  if (!item)
    return {
      name: "",
      price: 0,
      sort_order: 0,
      category_id: typeof filter === "number" ? filter : null,
      is_available: true,
      no_solo_ticket: false,
      is_box_menu: false,
      business_id: multiBusiness ? null : 1,
      cost: 0,
    };
  return {
    name: item.name,
    price: item.price,
    sort_order: item.sort_order,
    category_id: item.category_id,
    is_available: item.is_available,
    no_solo_ticket: item.no_solo_ticket,
    is_box_menu: item.is_box_menu,
    business_id: item.business_id,
    cost: centsToLira(item.cost_cents ?? 0),
  };
}

export function itemFormValid(form: ItemForm, multiBusiness: boolean): boolean {
  return (
    form.name.trim() !== "" &&
    Number.isFinite(form.price) &&
    form.price >= 0 &&
    form.category_id !== null &&
    (!multiBusiness || form.business_id !== null)
  );
}

/** A number typed into a field, or NaN; an empty field is NaN, not 0. */
function typed(value: number | string | null | undefined): number {
  if (typeof value === "number") return value;
  if (typeof value !== "string") return NaN;
  const s = value.trim().replace(",", ".");
  return s === "" ? NaN : Number(s);
}

export function itemInput(form: ItemForm): MenuItemInput {
  const price = Number.isFinite(form.price) && form.price >= 0 ? form.price : 0;
  const cost = typed(form.cost);
  return {
    category_id: form.category_id as number,
    name: form.name.trim(),
    price,
    is_available: form.is_available,
    sort_order: wholeOrder(form.sort_order),
    is_box_menu: form.is_box_menu,
    no_solo_ticket: form.no_solo_ticket,
    business_id: form.business_id ?? 1,
    cost_cents: Number.isFinite(cost) && cost > 0 ? liraToCents(cost) : 0,
  };
}
