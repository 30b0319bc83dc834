// The menu as the menu screen keeps it: what `pos_get_menu` answers, with the fields the editor reads.

export interface MenuCategory {
  id: number;
  name: string;
  /** "kitchen", "bar", "dessert" or null. */
  station: string | null;
  sort_order: number;
  is_active: boolean;
}

export interface MenuItem {
  id: number;
  category_id: number | null;
  name: string;
  /** Lira. */
  price: number;
  is_available: boolean;
  sort_order: number;
  is_box_menu: boolean;
  no_solo_ticket: boolean;
  business_id: number | null;
  cost_cents: number | null;
  image_url: string | null;
  image_local: string | null;
}

export interface Menu {
  categories: MenuCategory[];
  items: MenuItem[];
  synced_at?: string | null;
}

/** "all", the uncategorised items, or one category's id. */
export type MenuFilter = "all" | "none" | number;

export interface StockItem {
  local_id: number;
  name: string;
  unit: string;
  unit_cost_cents: number | null;
}

/** One line of a recipe: a quantity of a stock item (in its unit) per sold unit. */
export type { RecipeLine } from "$lib/commands/types";
