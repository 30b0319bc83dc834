import { describe, expect, it } from "vitest";
import type { CartLine } from "$lib/basket";
import { cartTotals } from "$lib/order-entry/lines";
import type { ModifierGroup } from "$lib/order-entry/menu";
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
import { cartItem as item, cartMenu as menu } from "./fixtures";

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
