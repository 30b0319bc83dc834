// The menus, lines and checks shared by the order-entry tests.
import type { CartLine } from "$lib/basket";
import type { Menu, MenuCategory, MenuItem } from "$lib/order-entry/menu";
import { HOSTILE, markup } from "../fixtures";

/** Whether a disabled button starts with this label. */
export const disabledButton = (html: string, label: string) =>
  new RegExp(`<button[^>]*disabled[^>]*>\\s*${label}`).test(markup(html));

export const cat = (
  id: number,
  name: string,
  sort_order: number,
  over: Partial<MenuCategory> = {},
): MenuCategory => ({
  id,
  name,
  station: "kitchen",
  sort_order,
  ...over,
});

// Categories deliberately out of sort order; "Kapalı" is inactive, "Eski" has no is_active at all.
export const categories = [
  cat(1, "Tatlılar", 3, { station: "dessert" }),
  cat(2, "Izgara", 1),
  cat(3, "İçecekler", 2, { station: "bar" }),
  cat(4, "Kapalı", 0, { is_active: false }),
  { id: 5, name: "Eski", station: null, sort_order: 4 } as MenuCategory,
];

export const item = (
  id: number,
  name: string,
  over: Partial<MenuItem> = {},
): MenuItem => ({
  id,
  name,
  price: 50,
  category_id: 1,
  is_available: true,
  is_box_menu: false,
  business_id: null,
  image_local: null,
  image_url: null,
  sort_order: id,
  modifier_groups: [],
  ...over,
});

export const menu: Menu = {
  categories: [
    { id: 1, name: "Izgara", station: "kitchen", sort_order: 1 },
    { id: 2, name: HOSTILE, station: "bar", sort_order: 2 },
    { id: 3, name: "Pasif", station: null, sort_order: 3, is_active: false },
  ],
  items: [
    item(1, "Adana"),
    item(2, "Menü 1", { is_box_menu: true }),
    item(3, "Burger", {
      modifier_groups: [
        {
          id: 1,
          name: "Pişme",
          type: "single",
          is_required: true,
          min_select: 0,
          max_select: 0,
          options: [
            {
              id: 1,
              name: "Az",
              price_delta: 0,
              is_default: false,
              max_qty: null,
            },
          ],
        },
      ],
    }),
    item(4, HOSTILE, { category_id: 2 }),
  ],
};

export const cartItem = (
  id: number,
  name: string,
  over: Partial<MenuItem> = {},
): MenuItem => ({
  id,
  name,
  price: 100,
  category_id: 1,
  is_available: true,
  is_box_menu: false,
  business_id: 2,
  image_local: null,
  image_url: null,
  sort_order: 0,
  modifier_groups: [],
  ...over,
});

export const cartMenu: Menu = {
  categories: [
    { id: 1, name: "Burger", station: "grill", sort_order: 1 },
    { id: 2, name: "İçecekler", station: "", sort_order: 2 },
    { id: 3, name: "Salata", station: null, sort_order: 3 },
  ],
  items: [
    cartItem(10, "Kola", { category_id: 2, price: 30, business_id: 3 }),
    cartItem(11, "Ayran", { category_id: 2, price: 25 }),
  ],
};

export const namedLine = (name: string, qty = 1): CartLine => ({
  temp_id: `t-${name}`,
  menu_item_id: 1,
  name,
  qty,
  unit_price: 10,
  modifiers: [],
  line_note: null,
  station: "kitchen",
  business_id: null,
  is_drink: false,
});
