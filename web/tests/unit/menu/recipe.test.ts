import { describe, expect, it } from "vitest";
import {
  duplicateStockIds,
  formatCents,
  formatMargin,
  formatQty,
  keypadQty,
  newLine,
  readRecipe,
  recipeCost,
  recipeValid,
} from "$lib/menu/recipe";
import type { StockItem } from "$lib/menu/types";

const stock: StockItem[] = [
  { local_id: 1, name: "Kahve", unit: "kg", unit_cost_cents: 1000 },
  { local_id: 2, name: "Süt", unit: "lt", unit_cost_cents: 3333 },
  { local_id: 3, name: "Bardak", unit: "adet", unit_cost_cents: null },
  { local_id: 4, name: "Peçete", unit: "adet", unit_cost_cents: 0 },
];
const line = (stock_item_id: number, qty_per_unit: number) => ({
  stock_item_id,
  qty_per_unit,
});

describe("recipe cost and margin", () => {
  it.each([
    // lines, price (lira), cost cents, price cents, margin, missing cost
    ["0.2 × 1000 c", [line(1, 0.2)], 10, 200, 1000, 80, false],
    ["rounded to whole cents", [line(2, 0.015)], 1, 50, 100, 50, false],
    [
      "sum before rounding",
      [line(2, 0.0015), line(2, 0.0015)],
      1,
      10,
      100,
      90,
      false,
    ],
    ["two lines", [line(1, 0.018), line(2, 0.15)], 45, 518, 4500, 88.49, false],
    ["no lines", [], 20, 0, 2000, 100, false],
    ["price 0", [line(1, 0.2)], 0, 200, 0, null, false],
    ["cost above price", [line(1, 3)], 25, 3000, 2500, -20, false],
    ["price in lira rounds", [line(1, 0.1)], 19.999, 100, 2000, 95, false],
    ["no unit cost", [line(1, 0.2), line(3, 1)], 10, 200, 1000, 80, true],
    ["zero unit cost", [line(4, 2)], 10, 0, 1000, 100, true],
    ["unknown stock item", [line(99, 1)], 10, 0, 1000, 100, true],
  ] as const)(
    "%s",
    (_name, lines, price, costCents, priceCents, margin, missing) => {
      const c = recipeCost(lines, stock, price);
      expect(c.costCents).toBe(costCents);
      expect(c.priceCents).toBe(priceCents);
      if (margin === null) expect(c.marginPct).toBeNull();
      else expect(c.marginPct).toBeCloseTo(margin, 2);
      expect(c.missingCost).toBe(missing);
    },
  );

  it.each([
    [200, "2,00 ₺"],
    [0, "0,00 ₺"],
    [123456, "1.234,56 ₺"],
    [5, "0,05 ₺"],
  ])("%i cents show as %s", (cents, text) => {
    expect(formatCents(cents)).toBe(text);
  });

  it.each([
    [80, "80,0%"],
    [88.4888, "88,5%"],
    [-20, "-20,0%"],
    [-0.01, "0,0%"],
    [null, "—"],
  ])("margin %s shows as %s", (pct, text) => {
    expect(formatMargin(pct)).toBe(text);
  });
});

describe("recipe lines", () => {
  it.each([
    [0.125, "kg", "0,125"],
    [2, "kg", "2"],
    [0.1, "lt", "0,100"],
    [0.5, "adet", "0,50"],
    [1.23456, "kg", "1,235"],
    [0.1 + 0.2, "gr", "0,30"],
    [10, "gr", "10"],
  ])("quantity %d %s shows as %s", (qty, unit, text) => {
    expect(formatQty(qty, unit)).toBe(text);
  });

  it.each([
    [1.5, 1.5],
    [0, 0],
    [-2, 0],
    [NaN, 0],
  ])("keypad entry %d becomes %d", (entered, qty) => {
    expect(keypadQty(entered)).toBe(qty);
  });

  it("finds the stock items used twice", () => {
    expect([...duplicateStockIds([line(1, 1), line(2, 1)])]).toEqual([]);
    expect([
      ...duplicateStockIds([line(1, 1), line(2, 1), line(1, 2), line(1, 3)]),
    ]).toEqual([1]);
  });

  it.each([
    ["first unused", [line(1, 1), line(3, 2)], 2],
    ["first when none", [], 1],
    [
      "first when all used",
      [line(1, 1), line(2, 1), line(3, 1), line(4, 1)],
      1,
    ],
  ])("a new line takes the %s stock item", (_n, lines, id) => {
    expect(newLine(lines, stock)).toEqual({
      stock_item_id: id,
      qty_per_unit: 1,
    });
  });

  it("adds no line without stock items", () => {
    expect(newLine([], [])).toBeNull();
  });

  it.each([
    ["empty recipe", [], true],
    ["good lines", [line(1, 0.2), line(2, 1)], true],
    ["zero quantity", [line(1, 0)], false],
    ["repeated stock item", [line(1, 0.2), line(1, 0.3)], false],
    ["unknown stock item", [line(42, 1)], false],
  ] as const)("%s may be saved: %s", (_n, lines, ok) => {
    expect(recipeValid(lines, stock)).toBe(ok);
  });

  it("reads recipe answers as lines", () => {
    expect(
      readRecipe([
        { stock_item_id: 1, qty_per_unit: 0.2, menu_item_id: 7 },
        { stock_item_id: "x", qty_per_unit: 1 },
      ]),
    ).toEqual([line(1, 0.2)]);
    expect(readRecipe({ lines: [line(2, 1)] })).toEqual([line(2, 1)]);
    expect(readRecipe(null)).toEqual([]);
  });
});
