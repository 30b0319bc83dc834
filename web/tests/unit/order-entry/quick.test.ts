import { describe, expect, it } from "vitest";
import {
  canAddQuick,
  initialQuickFields,
  quickLine,
  quickPrice,
  quickQty,
} from "$lib/order-entry/quick";
import { cartMenu as menu } from "./fixtures";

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
