import { afterEach, describe, expect, it, vi } from "vitest";
import {
  boxMenuDrinks,
  gridView,
  letterMark,
  quickItemDrinks,
  readViewMode,
  stepCategory,
  writeViewMode,
  type Menu,
  type MenuItem,
} from "$lib/order-entry/menu";
import { cat, categories } from "./fixtures";

let nextId = 1;
const item = (name: string, over: Partial<MenuItem> = {}): MenuItem => ({
  id: nextId++,
  name,
  price: 10,
  category_id: null,
  is_available: true,
  is_box_menu: false,
  business_id: null,
  image_local: null,
  image_url: null,
  sort_order: 0,
  modifier_groups: [],
  ...over,
});
const menu: Menu = {
  categories,
  items: [
    item("Şiş Köfte", { category_id: 2, sort_order: 2 }),
    item("Adana", { category_id: 2, sort_order: 1 }),
    item("Çay", { category_id: 3 }),
    item("Ayran", { category_id: 3, is_available: false }),
    item("Künefe", { category_id: 1 }),
    item("Gizli", { category_id: 4 }),
    item("Kategorisiz", { category_id: null }),
    item("Kayıp kategori", { category_id: 99 }),
    item("Eski Usul", { category_id: 5 }),
  ],
};
const names = (items: MenuItem[]) => items.map((i) => i.name);

describe("product grid contents", () => {
  it("shows sections of active categories in sort order, then Diğer, only available items", () => {
    const { view, empty } = gridView(menu, "", null);
    expect(empty).toBeNull();
    expect(view.kind).toBe("sections");
    if (view.kind !== "sections") return;
    expect(view.sections.map((s) => [s.title, names(s.items)])).toEqual([
      ["Izgara (2)", ["Adana", "Şiş Köfte"]],
      ["İçecekler (1)", ["Çay"]],
      ["Tatlılar (1)", ["Künefe"]],
      ["Eski (1)", ["Eski Usul"]],
      ["Diğer", ["Gizli", "Kategorisiz", "Kayıp kategori"]],
    ]);
  });

  it.each([
    ["folds Turkish letters both ways", "sis", null, ["Şiş Köfte"]],
    ["ignores case and the selected category", "KÜNEFE", 2, ["Künefe"]],
    ["reads dotted capital I as i", "İÇECEK", null, []],
    ["trims the search text", "  çay ", null, ["Çay"]],
    ["never shows an unavailable item", "ayran", null, []],
    ["finds items of inactive categories", "gizli", null, ["Gizli"]],
  ])("search %s", (_what, search, category, expected) => {
    const { view } = gridView(menu, search, category);
    expect(view.kind).toBe("flat");
    if (view.kind === "flat") expect(names(view.items)).toEqual(expected);
  });

  it("lists a selected category in menu order", () => {
    const { view } = gridView(menu, "", 2);
    expect(view.kind === "flat" && names(view.items)).toEqual([
      "Şiş Köfte",
      "Adana",
    ]);
  });

  it.each([
    ["an empty menu", { categories, items: [] }, "", null, "no-menu"],
    ["a search without a match", menu, "pizza", null, "no-match"],
    ["a category without available items", menu, "", 42, "empty-category"],
    [
      "a menu of unavailable items only",
      { categories, items: [item("X", { is_available: false })] },
      "",
      null,
      "empty-category",
    ],
  ] as const)("tells %s apart", (_what, m, search, category, expected) => {
    expect(gridView(m as Menu, search, category).empty).toBe(expected);
  });
});

describe("letter mark", () => {
  it.each([
    ["Izgara Köfte", "IK"],
    ["şiş kebap", "ŞK"],
    ["ıhlamur", "IH"],
    ["islim kebabı", "İK"],
    ["Çay", "ÇA"],
    ["  ", "?"],
    ["", "?"],
    ["A", "A"],
  ])("%j → %s", (name, mark) => {
    expect(letterMark(name)).toBe(mark);
  });
});

describe("category movement", () => {
  it.each([
    [null, 1, 2],
    [2, 1, 3],
    [3, 1, 1],
    [1, 1, 5],
    [5, 1, 5],
    [null, -1, null],
    [2, -1, null],
    [4, 1, 2],
  ] as const)(
    "from %s by %s goes to %s, stopping at the ends",
    (from, dir, to) => {
      expect(stepCategory(categories, from, dir)).toBe(to);
    },
  );
});

describe("drinks", () => {
  const drinksMenu: Menu = {
    categories: [
      cat(1, "İçecekler", 1, { station: "kitchen" }),
      cat(2, "Meşrubat", 2),
      cat(3, "Kokteyl", 3, { station: "bar" }),
      cat(4, "Yemek", 4),
    ],
    items: [
      item("Kola", { category_id: 1 }),
      item("Gazoz", { category_id: 2 }),
      item("Mojito", { category_id: 3 }),
      item("Pilav", { category_id: 4 }),
      item("Soda", { category_id: 1, is_available: false }),
    ],
  };

  it("offers a box menu every available drink by category name or bar station", () => {
    expect(names(boxMenuDrinks(drinksMenu))).toEqual([
      "Kola",
      "Gazoz",
      "Mojito",
    ]);
  });

  it("offers the quick item only categories named içecek", () => {
    expect(names(quickItemDrinks(drinksMenu))).toEqual(["Kola"]);
  });
});

describe("view mode", () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["list", "list"],
    ["grid", "grid"],
    ["tiles", "grid"],
    [null, "grid"],
  ])("stored %s reads as %s", (stored, expected) => {
    vi.stubGlobal("localStorage", { getItem: () => stored, setItem: () => {} });
    expect(readViewMode()).toBe(expected);
  });

  it("reads grid and ignores a failed write when storage throws", () => {
    vi.stubGlobal("localStorage", {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("full");
      },
    });
    expect(readViewMode()).toBe("grid");
    expect(() => writeViewMode("list")).not.toThrow();
  });
});
