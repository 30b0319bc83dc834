import { describe, expect, it } from "vitest";
import {
  appendCategory,
  appendItem,
  categoryForm,
  categoryInput,
  countOf,
  filterAfterDelete,
  itemForm,
  itemFormValid,
  itemInput,
  itemsOf,
  orderedCategories,
  reactivationInput,
  readMenu,
  removeCategory,
  removeItem,
  replaceCategory,
  replaceItem,
  stationLabel,
  syncAge,
  wholeOrder,
  withAvailability,
} from "$lib/menu/menu";
import type { Menu } from "$lib/menu/types";
import { menuCategory as cat, menuItem as item } from "../fixtures";

const menu = (): Menu => ({
  categories: [cat(3, 1), cat(1, 2), cat(2, 1)],
  items: [
    item(10, 1, 2),
    item(11, 1, 1),
    item(12, null),
    item(13, 2),
    item(14, 1, 1),
  ],
  synced_at: null,
});
const ids = (xs: { id: number }[]) => xs.map((x) => x.id);

describe("ordering and filters", () => {
  it("orders categories by sort_order, then id", () => {
    expect(ids(orderedCategories(menu()))).toEqual([2, 3, 1]);
  });

  it.each([
    ["all", [12, 13, 11, 14, 10]],
    ["none", [12]],
    [1, [11, 14, 10]],
    [2, [13]],
    [3, []],
  ] as const)("filter %s shows %j", (filter, want) => {
    expect(ids(itemsOf(menu(), filter))).toEqual(want);
    expect(countOf(menu(), filter)).toBe(want.length);
  });

  it.each([
    ["kitchen", "Mutfak"],
    ["bar", "Bar"],
    ["dessert", "Tatlı"],
    [null, "—"],
  ])("station %s reads %s", (s, label) => {
    expect(stationLabel(s)).toBe(label);
  });
});

describe("patching the copy", () => {
  it("replaces and appends without touching the given menu", () => {
    const m = menu();
    const before = structuredClone(m);
    const renamed = replaceCategory(m, cat(1, 2, { name: "Yeni" }));
    expect(renamed.categories.find((c) => c.id === 1)?.name).toBe("Yeni");
    expect(appendCategory(m, cat(9, 0)).categories.map((c) => c.id)).toEqual([
      3, 1, 2, 9,
    ]);
    expect(
      replaceItem(m, item(12, 2, 0, { price: 99 })).items.find(
        (i) => i.id === 12,
      ),
    ).toMatchObject({
      category_id: 2,
      price: 99,
    });
    expect(ids(appendItem(m, item(20, 1)).items)).toEqual([
      10, 11, 12, 13, 14, 20,
    ]);
    expect(ids(removeItem(m, 11).items)).toEqual([10, 12, 13, 14]);
    expect(m).toEqual(before);
  });

  it("deleting a category moves its items to uncategorised", () => {
    const m = removeCategory(menu(), 1);
    expect(ids(m.categories)).toEqual([3, 2]);
    expect(ids(itemsOf(m, "none"))).toEqual([12, 11, 14, 10]);
    expect(ids(itemsOf(m, 2))).toEqual([13]);
    expect(m.items).toHaveLength(5);
  });

  it.each([
    ["all", 1, "all"],
    [1, 1, "all"],
    [2, 1, 2],
    ["none", 1, "none"],
  ] as const)("filter %s after deleting category %i is %s", (f, id, want) => {
    expect(filterAfterDelete(f, id)).toBe(want);
  });

  it("flips availability on one item and flips it back", () => {
    const m = menu();
    const off = withAvailability(m, 13, false);
    expect(off.items.filter((i) => !i.is_available).map((i) => i.id)).toEqual([
      13,
    ]);
    expect(withAvailability(off, 13, true)).toEqual(m);
  });

  it("reads a menu answer, missing parts empty", () => {
    expect(readMenu(null)).toEqual({
      categories: [],
      items: [],
      synced_at: null,
    });
    expect(
      readMenu({ categories: [cat(1, 0)], synced_at: "2026-01-01T00:00:00Z" }),
    ).toEqual({
      categories: [cat(1, 0)],
      items: [],
      synced_at: "2026-01-01T00:00:00Z",
    });
  });
});

describe("sync age", () => {
  const now = Date.parse("2026-12-15T12:00:00Z");
  const ago = (s: number) => new Date(now - s * 1000).toISOString();
  it.each([
    [null, "hiç senkronlanmadı"],
    ["", "hiç senkronlanmadı"],
    ["yarın", "hiç senkronlanmadı"],
    [ago(0), "az önce"],
    [ago(59), "az önce"],
    [ago(60), "1 dk önce"],
    [ago(3599), "59 dk önce"],
    [ago(3600), "1 sa önce"],
    [ago(86399), "23 sa önce"],
    [ago(86400), "1 gün önce"],
    [ago(86400 * 9 + 5), "9 gün önce"],
    [ago(-120), "az önce"],
  ])("synced %s reads %s", (at, text) => {
    expect(syncAge(at, now)).toBe(text);
  });
});

describe("the inputs sent", () => {
  it.each([
    [3, 3],
    [2.9, 2],
    ["7", 7],
    ["abc", 0],
    ["", 0],
    [-1.5, -1],
    [NaN, 0],
    [null, 0],
  ])("order %s is sent as %i", (typed, sent) => {
    expect(wholeOrder(typed)).toBe(sent);
  });

  it("sends a category trimmed, with its station and whole order", () => {
    expect(
      categoryInput({
        name: "  İçecekler ",
        station: "bar",
        sort_order: "4.7",
        is_active: false,
      }),
    ).toEqual({
      name: "İçecekler",
      station: "bar",
      sort_order: 4,
      is_active: false,
    });
    expect(categoryInput(categoryForm(null))).toEqual({
      name: "",
      station: null,
      sort_order: 0,
      is_active: true,
    });
    expect(
      reactivationInput(
        cat(5, 3, { name: "Tatlılar", station: "dessert", is_active: false }),
      ),
    ).toEqual({
      name: "Tatlılar",
      station: "dessert",
      sort_order: 3,
      is_active: true,
    });
  });

  it.each([
    ["filter on a category", 2, false, 2, 1],
    ["filter all", "all", false, null, 1],
    ["filter uncategorised", "none", false, null, 1],
    ["several businesses", 2, true, 2, null],
  ] as const)(
    "a new item opens with %s",
    (_n, filter, multi, category, business) => {
      const f = itemForm(null, filter, multi);
      expect(f).toMatchObject({
        name: "",
        price: 0,
        sort_order: 0,
        category_id: category,
        is_available: true,
        no_solo_ticket: false,
        is_box_menu: false,
        business_id: business,
        cost: 0,
      });
    },
  );

  it("an uncategorised new item cannot be saved until a category is chosen", () => {
    const f = { ...itemForm(null, "none", false), name: "Çay" };
    expect(itemFormValid(f, false)).toBe(false);
    expect(itemFormValid({ ...f, category_id: 3 }, false)).toBe(true);
  });

  it.each([
    ["blank name", { name: "  " }, false, false],
    ["negative price", { price: -1 }, false, false],
    ["NaN price", { price: NaN }, false, false],
    ["price 0", { price: 0 }, false, true],
    ["no business, one business", { business_id: null }, false, true],
    ["no business, several", { business_id: null }, true, false],
    ["a business, several", { business_id: 2 }, true, true],
  ] as const)("%s is valid: %s", (_n, over, multi, ok) => {
    const f = {
      ...itemForm(null, 1, multi),
      name: "Çay",
      business_id: 1,
      ...over,
    };
    expect(itemFormValid(f, multi)).toBe(ok);
  });

  it("sends an edited item with its cost unchanged and business 1 when it had none", () => {
    const it = item(7, 2, 5, {
      name: "Latte",
      price: 85.5,
      cost_cents: 1234,
      business_id: null,
      is_box_menu: true,
    });
    expect(itemInput(itemForm(it, "all", false))).toEqual({
      category_id: 2,
      name: "Latte",
      price: 85.5,
      is_available: true,
      sort_order: 5,
      is_box_menu: true,
      no_solo_ticket: false,
      business_id: 1,
      cost_cents: 1234,
    });
  });

  it.each([
    [12.345, 1235],
    ["12,5", 1250],
    ["", 0],
    [null, 0],
    ["abc", 0],
    [-3, 0],
    [0, 0],
    [0.004, 0],
  ])("a cost typed as %s is sent as %i cents", (cost, cents) => {
    const f = { ...itemForm(null, 1, true), name: "x", business_id: 2, cost };
    expect(itemInput(f).cost_cents).toBe(cents);
  });

  it.each([
    [-5, 0],
    [NaN, 0],
    [Infinity, 0],
    [19.9, 19.9],
  ])("a price of %d is sent as %d", (price, sent) => {
    expect(itemInput({ ...itemForm(null, 1, false), price }).price).toBe(sent);
  });
});
