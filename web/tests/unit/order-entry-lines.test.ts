import { describe, expect, it } from "vitest";
import type { CartLine } from "$lib/basket";
import {
  addToCart,
  cartTotals,
  changeQty,
  clearCart,
  keypadQty,
  menuLine,
  removeLine,
  setNote,
  toggleCourse,
  toggleServiceType,
  toOrderItems,
} from "$lib/order-entry/lines";
import type { Menu, MenuItem, ModifierGroup } from "$lib/order-entry/menu";
import {
  chosenModifiers,
  groupKindText,
  incompleteWarning,
  initialOptions,
  isComplete,
  optionsAmount,
  optionsLine,
  setOptionCount,
  tapOption,
  type OptionsState,
} from "$lib/order-entry/options";
import {
  canAddQuick,
  initialQuickFields,
  quickLine,
  quickPrice,
  quickQty,
} from "$lib/order-entry/quick";

const item = (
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

const menu: Menu = {
  categories: [
    { id: 1, name: "Burger", station: "grill", sort_order: 1 },
    { id: 2, name: "İçecekler", station: "", sort_order: 2 },
    { id: 3, name: "Salata", station: null, sort_order: 3 },
  ],
  items: [
    item(10, "Kola", { category_id: 2, price: 30, business_id: 3 }),
    item(11, "Ayran", { category_id: 2, price: 25 }),
  ],
};

const group = (
  over: Partial<ModifierGroup> & Pick<ModifierGroup, "id" | "type">,
): ModifierGroup => ({
  name: `G${over.id}`,
  is_required: false,
  min_select: 0,
  max_select: 0,
  options: [],
  ...over,
});
const opt = (
  id: number,
  price_delta = 0,
  is_default = false,
  max_qty: number | null = 5,
) => ({
  id,
  name: `O${id}`,
  price_delta,
  is_default,
  max_qty,
});

describe("lines from the menu", () => {
  it("takes the category's station, else kitchen, and marks drinks", () => {
    const burger = menuLine(menu, item(1, "Burger"));
    expect(burger).toMatchObject({
      menu_item_id: 1,
      qty: 1,
      unit_price: 100,
      station: "grill",
      is_drink: false,
    });
    expect(burger.service_type).toBe("dinein");
    expect(menuLine(menu, item(2, "Salata", { category_id: 3 })).station).toBe(
      "kitchen",
    );
    expect(
      menuLine(menu, item(3, "Kategorisiz", { category_id: null })).station,
    ).toBe("kitchen");
    const kola = menuLine(menu, menu.items[0]);
    expect(kola).toMatchObject({
      station: "kitchen",
      is_drink: true,
      business_id: 3,
    });
  });

  it("trims the note and keeps an empty one as none", () => {
    expect(
      menuLine(menu, item(1, "B"), { note: "  soğansız " }).line_note,
    ).toBe("soğansız");
    expect(menuLine(menu, item(1, "B"), { note: "   " }).line_note).toBeNull();
  });
});

describe("putting lines into the cart", () => {
  const plain = (service: "dinein" | "paket" = "dinein") =>
    menuLine(menu, item(1, "Burger"), { serviceType: service });

  it("merges the same plain item into one line of quantity 2", () => {
    const once = addToCart([], plain());
    const twice = addToCart(once.lines, plain());
    expect(twice.lines).toHaveLength(1);
    expect(twice.lines[0].qty).toBe(2);
    expect(twice.index).toBe(0);
    // The cart before is not changed in place.
    expect(once.lines[0].qty).toBe(1);
  });

  it.each([
    [
      "another service type",
      (l: CartLine) => ({ ...l, service_type: "paket" as const }),
    ],
    ["another note", (l: CartLine) => ({ ...l, line_note: "acılı" })],
    ["another course", (l: CartLine) => ({ ...l, course: 2 })],
    [
      "another modifier",
      (l: CartLine) => ({
        ...l,
        modifiers: [
          { id: 1, menu_item_id: null, name: "Peynir", price_delta: 5 },
        ],
      }),
    ],
    ["another price", (l: CartLine) => ({ ...l, unit_price: 90 })],
  ])("keeps a line with %s apart", (_what, change) => {
    const { lines, index } = addToCart([plain()], change(plain()));
    expect(lines).toHaveLength(2);
    expect(index).toBe(1);
  });

  it("merges an empty note with none", () => {
    expect(
      addToCart([plain()], { ...plain(), line_note: "" }).lines,
    ).toHaveLength(1);
  });
});

describe("changing the cart", () => {
  const a: CartLine = {
    ...menuLine(menu, item(1, "Burger")),
    temp_id: "a",
    qty: 3,
  };
  const b: CartLine = { ...menuLine(menu, item(2, "Tost")), temp_id: "b" };

  it.each([
    [
      "lower quantity",
      () => changeQty([a, b], "a", 1),
      "Burger adedi 3 → 1",
      [1, 1],
    ],
    ["higher quantity", () => changeQty([a, b], "a", 5), null, [5, 1]],
    ["same quantity", () => changeQty([a, b], "a", 3), null, [3, 1]],
    ["removal", () => removeLine([a, b], "b"), "Tost silindi", [3]],
    ["clear", () => clearCart([a, b]), "2 kalem temizlendi", []],
    ["clear of an empty cart", () => clearCart([]), null, []],
    ["unknown line", () => removeLine([a], "zz"), null, [3]],
  ])("%s", (_what, run, label, qtys) => {
    const change = run();
    expect(change.undoLabel).toBe(label);
    expect(change.lines.map((l) => l.qty)).toEqual(qtys);
  });

  it("replaces the note and toggles service type and course", () => {
    expect(setNote([a, b], "b", "az pişmiş")[1].line_note).toBe("az pişmiş");
    const noType = { ...a, service_type: undefined };
    expect(toggleServiceType([noType], "a")[0].service_type).toBe("paket");
    expect(
      toggleServiceType(toggleServiceType([a], "a"), "a")[0].service_type,
    ).toBe("dinein");
    expect(toggleCourse([a], "a")[0].course).toBe(2);
    expect(toggleCourse(toggleCourse([a], "a"), "a")[0].course).toBe(1);
  });

  it.each([
    [0, 1],
    [150, 99],
    [2.6, 3],
    [2.4, 2],
    [Number.NaN, 1],
    [-4, 1],
  ])("keypad quantity %s becomes %s", (typed, qty) => {
    expect(keypadQty(typed)).toBe(qty);
  });
});

describe("totals and order lines", () => {
  const qtyOption = {
    id: 7,
    menu_item_id: null,
    name: "Ekstra köfte",
    price_delta: 5,
    qty: 3,
  };
  const lines: CartLine[] = [
    {
      ...menuLine(menu, item(1, "Burger", { price: 10 })),
      qty: 2,
      modifiers: [qtyOption],
    },
    {
      ...menuLine(menu, item(2, "Su", { price: 0.1 })),
      qty: 3,
      line_note: "",
      service_type: "paket",
      course: 2,
    },
  ];

  it("counts a quantity option's price times its quantity times the line quantity", () => {
    // 2 × (10 + 5 × 3) = 50; 3 × 0.1 = 0.3 without float dust.
    expect(cartTotals(lines)).toEqual({ subtotal: 50.3, totalQty: 5 });
    expect(cartTotals([])).toEqual({ subtotal: 0, totalQty: 0 });
  });

  it("gives the order commands their fields, course and pay method only when asked", () => {
    const plain = toOrderItems(lines);
    expect(plain[1]).toEqual({
      menu_item_id: 2,
      name: "Su",
      qty: 3,
      unit_price: 0.1,
      modifiers: [],
      line_note: null,
      station: "grill",
      service_type: "paket",
    });
    expect(plain[0]).not.toHaveProperty("course");
    expect(plain[0]).not.toHaveProperty("business_id");
    expect(plain[0]).not.toHaveProperty("temp_id");
    const table = toOrderItems(lines, { course: true });
    expect(table.map((l) => l.course)).toEqual([1, 2]);
    const counter = toOrderItems(lines, { payMethod: () => null });
    expect(counter[0].pay_method).toBeNull();
  });
});

describe("option dialog", () => {
  const single = group({
    id: 1,
    type: "single",
    is_required: true,
    options: [opt(11, 0, true), opt(12, 3)],
  });
  const multi = group({
    id: 2,
    type: "multi",
    max_select: 2,
    options: [opt(21, 1), opt(22, 2), opt(23, 4)],
  });
  const qty = group({
    id: 3,
    type: "qty",
    options: [opt(31, 5, true, 3), opt(32, 2)],
  });
  const burger = item(1, "Burger", {
    price: 100,
    modifier_groups: [single, multi, qty],
  });
  const start = () => initialOptions(burger, "dinein");

  it("presets defaults: chosen options and quantity 1", () => {
    const s = start();
    expect(s.picked).toEqual({ 1: [11], 2: [] });
    expect(s.counts).toEqual({ 31: 1, 32: 0 });
    expect(s.qty).toBe(1);
    expect(s.drinkId).toBeNull();
  });

  it("selects one option of a single group", () => {
    expect(tapOption(start(), single, 12).picked[1]).toEqual([12]);
  });

  it("ignores a third choice with max_select 2 until one is taken away", () => {
    let s = tapOption(tapOption(start(), multi, 23), multi, 21);
    s = tapOption(s, multi, 22);
    expect(s.picked[2]).toEqual([23, 21]);
    s = tapOption(tapOption(s, multi, 23), multi, 22);
    expect(s.picked[2]).toEqual([21, 22]);
  });

  it("allows any number of choices with max_select 0", () => {
    const open = group({
      id: 4,
      type: "checkbox",
      options: [opt(41), opt(42), opt(43)],
    });
    const s = [41, 42, 43].reduce<OptionsState>(
      (st, id) => tapOption(st, open, id),
      initialOptions(item(2, "X", { modifier_groups: [open] }), "dinein"),
    );
    expect(s.picked[4]).toEqual([41, 42, 43]);
  });

  it("holds a quantity option between 0 and its max_qty", () => {
    expect(setOptionCount(start(), qty.options[0], 9).counts[31]).toBe(3);
    expect(setOptionCount(start(), qty.options[0], -1).counts[31]).toBe(0);
  });

  it.each([
    [
      "required with min 0 needs one",
      { is_required: true, min_select: 0 },
      0,
      false,
    ],
    [
      "required with min 0 has one",
      { is_required: true, min_select: 0 },
      1,
      true,
    ],
    [
      "optional with min 2 needs two",
      { is_required: false, min_select: 2 },
      1,
      false,
    ],
    [
      "optional with min 2 has two",
      { is_required: false, min_select: 2 },
      2,
      true,
    ],
    [
      "optional with min 0 needs none",
      { is_required: false, min_select: 0 },
      0,
      true,
    ],
    [
      "required with min 3 needs three",
      { is_required: true, min_select: 3 },
      2,
      false,
    ],
  ])("completeness: %s", (_what, rule, chosen, complete) => {
    const g = group({
      id: 9,
      type: "multi",
      options: [opt(91), opt(92), opt(93)],
      ...rule,
    });
    const it9 = item(9, "Salata", { modifier_groups: [g] });
    let s = initialOptions(it9, "dinein");
    for (const id of [91, 92, 93].slice(0, chosen)) s = tapOption(s, g, id);
    expect(isComplete(it9, s, [])).toBe(complete);
    expect(incompleteWarning(it9, s, [])).toBe(
      complete ? null : "Zorunlu seçimleri tamamlayın.",
    );
  });

  it("counts quantities of a required quantity group", () => {
    const g = group({
      id: 8,
      type: "qty",
      is_required: true,
      min_select: 2,
      options: [opt(81), opt(82)],
    });
    const it8 = item(8, "Mantı", { modifier_groups: [g] });
    const s = setOptionCount(initialOptions(it8, "dinein"), g.options[1], 2);
    expect(isComplete(it8, s, [])).toBe(true);
  });

  it("prices the footer and builds the line in modifier order", () => {
    let s = tapOption(tapOption(start(), single, 12), multi, 23);
    s = tapOption(s, multi, 21);
    s = setOptionCount(s, qty.options[0], 3);
    s = { ...s, qty: 2, note: "  iyi pişmiş ", serviceType: "paket" };
    // (100 + 3 + 4 + 1 + 5 × 3) × 2
    expect(optionsAmount(burger, s, [])).toBe(246);
    const line = optionsLine(menu, burger, s, []);
    expect(line.modifiers.map((m) => [m.name, m.qty])).toEqual([
      ["O31", 3],
      ["O12", undefined],
      ["O23", undefined],
      ["O21", undefined],
    ]);
    expect(line).toMatchObject({
      qty: 2,
      line_note: "iyi pişmiş",
      service_type: "paket",
      unit_price: 100,
      business_id: 2,
    });
    expect(cartTotalsOf(line)).toBe(246);
  });

  it("describes each group kind", () => {
    expect(
      [single, multi, qty, group({ id: 5, type: "x" })].map(groupKindText),
    ).toEqual(["tek seçim", "çoklu (en fazla 2)", "istenilen adet", "çoklu"]);
  });

  describe("box menu", () => {
    const box = item(5, "Menü 1", { is_box_menu: true });
    const drinks = menu.items;

    it("needs a drink when the drink list is not empty", () => {
      const s = initialOptions(box, "dinein");
      expect(isComplete(box, s, drinks)).toBe(false);
      expect(incompleteWarning(box, s, drinks)).toBe(
        "İçecek seçimi zorunludur.",
      );
      expect(isComplete(box, { ...s, drinkId: 10 }, drinks)).toBe(true);
    });

    it("can be added without a drink when there are no drinks", () => {
      expect(isComplete(box, initialOptions(box, "dinein"), [])).toBe(true);
    });

    it("adds the free drink last, with its item id and no price", () => {
      const mods = chosenModifiers(
        box,
        { ...initialOptions(box, "dinein"), drinkId: 10 },
        drinks,
      );
      expect(mods).toEqual([
        { name: "Yanında: Kola", price_delta: 0, menu_item_id: 10 },
      ]);
    });
  });
});

function cartTotalsOf(line: CartLine): number {
  return cartTotals([line]).subtotal;
}

describe("quick item", () => {
  const drinks = [menu.items[0]];
  const filled = {
    ...initialQuickFields(false),
    name: " Açık Çay ",
    price: 15,
    qty: 2,
  };
  const ctx = { allowed: true, multiBusiness: false, drinks };

  it("starts with business 1, or none in multi-business mode", () => {
    expect(initialQuickFields(false).businessId).toBe(1);
    expect(initialQuickFields(true).businessId).toBeNull();
  });

  it.each([
    ["a filled line", filled, ctx, true],
    ["without cap_discount", filled, { ...ctx, allowed: false }, false],
    ["a blank name", { ...filled, name: "  " }, ctx, false],
    ["price 0", { ...filled, price: 0 }, ctx, false],
    ["a box menu without its drink", { ...filled, boxMenu: true }, ctx, false],
    [
      "a box menu with no drinks at all",
      { ...filled, boxMenu: true },
      { ...ctx, drinks: [] },
      true,
    ],
    [
      "a box menu with its drink",
      { ...filled, boxMenu: true, drinkId: 10 },
      ctx,
      true,
    ],
    [
      "multi-business without a business",
      { ...filled, businessId: null },
      { ...ctx, multiBusiness: true },
      false,
    ],
    [
      "multi-business with a business",
      { ...filled, businessId: 3 },
      { ...ctx, multiBusiness: true },
      true,
    ],
  ])("may add %s: %s", (_what, fields, context, ok) => {
    expect(canAddQuick(fields, context)).toBe(ok);
  });

  it("builds a free-text line with the drink as a plain modifier", () => {
    const line = quickLine(
      { ...filled, boxMenu: true, drinkId: 10, station: "bar" },
      "paket",
      drinks,
    );
    expect(line).toMatchObject({
      menu_item_id: null,
      name: "Açık Çay",
      qty: 2,
      unit_price: 15,
      line_note: null,
      station: "bar",
      service_type: "paket",
      business_id: 1,
      is_drink: false,
    });
    expect(line.modifiers).toEqual([
      { name: "Yanında: Kola", price_delta: 0, menu_item_id: null },
    ]);
  });

  it.each([
    [quickPrice, -5, 0],
    [quickPrice, 12.5, 12.5],
    [quickQty, 0, 1],
    [quickQty, 2.6, 3],
    [quickQty, Number.NaN, 1],
  ])("keypad value clamp %#", (fn, typed, value) => {
    expect(fn(typed)).toBe(value);
  });
});
