import { describe, expect, it } from "vitest";
import { basketSignature, lineTotal, sameLine } from "$lib/basket";

const mod = (name: string, price_delta: number, qty?: number) => ({
  id: 1,
  menu_item_id: 1,
  name,
  price_delta,
  qty,
});
const line = (over: Record<string, unknown> = {}) => ({
  menu_item_id: 5,
  name: "Adana",
  qty: 1,
  unit_price: 200,
  line_note: null as string | null,
  modifiers: [mod("Acılı", 5), mod("Lavaş", 0, 2)],
  ...over,
});

describe("lineTotal", () => {
  it.each([
    [
      "a modifier with quantity 3",
      { qty: 2, unit_price: 50, modifiers: [{ price_delta: 5, qty: 3 }] },
      130,
    ],
    [
      "a modifier without quantity",
      { qty: 2, unit_price: 50, modifiers: [{ price_delta: 5 }] },
      110,
    ],
    [
      "a modifier with quantity 0",
      { qty: 2, unit_price: 50, modifiers: [{ price_delta: 5, qty: 0 }] },
      100,
    ],
    [
      "a fractional quantity",
      { qty: 1.25, unit_price: 33.3, modifiers: [] },
      41.63,
    ],
  ])("%s", (_name, l, total) => {
    expect(lineTotal(l)).toBe(total);
  });
});

describe("line identity", () => {
  it.each([
    [
      "the same line with modifiers in another order",
      { modifiers: [mod("Lavaş", 0, 2), mod("Acılı", 5)] },
      true,
    ],
    ["an empty note against none", { line_note: "" }, true],
    [
      "an explicit first course and dine-in",
      { course: 1, service_type: "dinein" },
      true,
    ],
    ["another note", { line_note: "az pişmiş" }, false],
    ["another price", { unit_price: 210 }, false],
    ["the second course", { course: 2 }, false],
    ["a takeaway line", { service_type: "paket" }, false],
    [
      "a modifier's quantity",
      { modifiers: [mod("Acılı", 5, 2), mod("Lavaş", 0, 2)] },
      false,
    ],
  ])("%s", (_name, over, same) => {
    expect(sameLine(line(), line(over) as never)).toBe(same);
  });

  it("the basket signature ignores the lines' order but not a quantity", () => {
    const a = line();
    const b = line({
      menu_item_id: null,
      name: "Ayran",
      unit_price: 30,
      modifiers: [],
    });
    expect(basketSignature([a, b])).toBe(basketSignature([b, a]));
    expect(basketSignature([a, { ...b, qty: 2 }])).not.toBe(
      basketSignature([a, b]),
    );
  });
});
