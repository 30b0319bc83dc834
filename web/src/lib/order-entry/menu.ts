// The menu as the order-entry screens read it, and what the product grid shows of it.

import { foldTr } from "$lib/commands/errors";
import { isDrinkCategory } from "$lib/stores/business.svelte";

export interface MenuCategory {
  id: number;
  name: string;
  station: string | null;
  sort_order: number;
  /** Active unless exactly false. */
  is_active?: boolean | null;
}

export interface ModifierOption {
  id: number;
  name: string;
  price_delta: number;
  is_default: boolean;
  max_qty: number | null;
}

export interface ModifierGroup {
  id: number;
  name: string;
  /** "single", "qty", anything else is a multiple-choice group. */
  type: string;
  is_required: boolean;
  min_select: number;
  /** 0 = no upper limit. */
  max_select: number;
  options: ModifierOption[];
}

export interface MenuItem {
  id: number;
  name: string;
  price: number;
  category_id: number | null;
  is_available: boolean;
  is_box_menu: boolean;
  business_id: number | null;
  image_local: string | null;
  image_url: string | null;
  sort_order: number;
  modifier_groups?: ModifierGroup[] | null;
  no_solo_ticket?: boolean;
}

export interface Menu {
  categories: MenuCategory[];
  items: MenuItem[];
  synced_at?: string | null;
}

export const EMPTY_MENU: Menu = { categories: [], items: [] };

export const isCategoryActive = (c: MenuCategory) => c.is_active !== false;

export const groupsOf = (item: MenuItem): ModifierGroup[] =>
  item.modifier_groups ?? [];

export const hasOptions = (item: MenuItem) => groupsOf(item).length > 0;

/** Items that open the option dialog instead of going into the cart at once. */
export const needsDialog = (item: MenuItem) =>
  item.is_box_menu || hasOptions(item);

/** Rows in `sort_order`; the sort is stable, so ties keep the order they came in. */
const inSortOrder = <T extends { sort_order: number }>(
  rows: readonly T[],
): T[] => rows.slice().sort((a, b) => a.sort_order - b.sort_order);

/** Active categories in `sort_order` (ties keep the menu's order). */
export function activeCategories(
  categories: readonly MenuCategory[],
): MenuCategory[] {
  return inSortOrder(categories.filter(isCategoryActive));
}

export function categoryOf(
  menu: Menu,
  item: Pick<MenuItem, "category_id">,
): MenuCategory | null {
  if (item.category_id === null || item.category_id === undefined) return null;
  return menu.categories.find((c) => c.id === item.category_id) ?? null;
}

/** The station a line of this item is prepared at. */
export function stationOf(menu: Menu, item: MenuItem): string {
  return categoryOf(menu, item)?.station || "kitchen";
}

export function isDrinkItem(menu: Menu, item: MenuItem): boolean {
  const c = categoryOf(menu, item);
  return c !== null && isDrinkCategory(c.name, c.station);
}

/** The free drinks a box menu offers. */
export function boxMenuDrinks(menu: Menu): MenuItem[] {
  return menu.items.filter((i) => i.is_available && isDrinkItem(menu, i));
}

/** The quick item's drinks: available items of a category whose name says "içecek". */
export function quickItemDrinks(menu: Menu): MenuItem[] {
  return menu.items.filter((i) => {
    const c = categoryOf(menu, i);
    return (
      i.is_available &&
      c !== null &&
      c.name.toLocaleLowerCase("tr-TR").includes("içecek")
    );
  });
}

export interface GridSection {
  /** Category id, or null for the "Diğer" section. */
  id: number | null;
  title: string;
  items: MenuItem[];
}

export type GridView =
  | { kind: "flat"; items: MenuItem[] }
  | { kind: "sections"; sections: GridSection[] };

export type GridEmpty = "no-menu" | "no-match" | "empty-category" | null;

/** What the grid shows for a search text and a selected category (null = all). */
export function gridView(
  menu: Menu,
  search: string,
  activeCategory: number | null,
): { view: GridView; empty: GridEmpty } {
  const available = menu.items.filter((i) => i.is_available === true);
  const needle = foldTr(search.trim());
  let view: GridView;
  if (needle !== "") {
    view = {
      kind: "flat",
      items: available.filter((i) => foldTr(i.name).includes(needle)),
    };
  } else if (activeCategory === null) {
    const bySort = inSortOrder(available);
    const shown = activeCategories(menu.categories);
    const shownIds = new Set(shown.map((c) => c.id));
    const sections: GridSection[] = [];
    for (const c of shown) {
      const items = bySort.filter((i) => i.category_id === c.id);
      if (items.length > 0)
        sections.push({
          id: c.id,
          title: `${c.name} (${items.length})`,
          items,
        });
    }
    const rest = bySort.filter(
      (i) => i.category_id === null || !shownIds.has(i.category_id),
    );
    if (rest.length > 0)
      sections.push({ id: null, title: "Diğer", items: rest });
    view = { kind: "sections", sections };
  } else {
    view = {
      kind: "flat",
      items: available.filter((i) => i.category_id === activeCategory),
    };
  }
  const count =
    view.kind === "flat"
      ? view.items.length
      : view.sections.reduce((n, s) => n + s.items.length, 0);
  let empty: GridEmpty = null;
  if (menu.items.length === 0) empty = "no-menu";
  else if (count === 0) empty = needle !== "" ? "no-match" : "empty-category";
  return { view, empty };
}

/** First letters of the first two words, or the first two characters of a single word; "?" for no name. */
export function letterMark(name: string | null | undefined): string {
  const words = (name ?? "").trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return "?";
  const mark =
    words.length === 1
      ? [...words[0]].slice(0, 2).join("")
      : [...words[0]][0] + [...words[1]][0];
  return mark.toLocaleUpperCase("tr-TR");
}

/** The id after or before `current` in `order`, stopping at both ends; an id not in it counts as the first. */
export function stepInOrder(
  order: readonly (number | null)[],
  current: number | null,
  direction: -1 | 1,
): number | null {
  if (order.length === 0) return null;
  const at = Math.max(0, order.indexOf(current));
  return order[Math.min(order.length - 1, Math.max(0, at + direction))];
}

/** The category after or before `current` in "all, then the categories", stopping at both ends. */
export function stepCategory(
  categories: readonly MenuCategory[],
  current: number | null,
  direction: -1 | 1,
): number | null {
  return stepInOrder(
    [null, ...activeCategories(categories).map((c) => c.id)],
    current,
    direction,
  );
}

const VIEW_MODE_KEY = "pos_menu_view_mode";
export type ViewMode = "grid" | "list";

export function readViewMode(): ViewMode {
  try {
    return globalThis.localStorage?.getItem(VIEW_MODE_KEY) === "list"
      ? "list"
      : "grid";
  } catch {
    return "grid";
  }
}

export function writeViewMode(mode: ViewMode): void {
  try {
    globalThis.localStorage?.setItem(VIEW_MODE_KEY, mode);
  } catch {
    // The choice lasts for this screen only.
  }
}
