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
import { cartItem as item, cartMenu as menu } from "./fixtures";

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
