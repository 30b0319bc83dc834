import { describe, expect, it } from "vitest";
import {
  chosenTotal,
  lineAmount,
  mayConfirm,
  presetMethod,
  refundable,
  refundInput,
  stepQty,
  type RefundForm,
} from "$lib/refund/refund";
import { order } from "./fixtures";

const form = (over: Partial<RefundForm> = {}): RefundForm => ({
  full: false,
  chosen: {},
  method: "nakit",
  provider: "multinet",
  goods: "none",
  reason: "müşteri şikayeti",
  pin: "",
  ...over,
});

describe("the refund's amounts", () => {
  it.each([
    ["one of two units of a 100.00 line at 10 % discount", order(), 0, 1, 45],
    ["both units", order(), 0, 2, 90],
    ["no discount", order({ discount_applied: 0 }), 0, 1, 50],
    [
      "a discount above the subtotal is clamped",
      order({ discount_applied: 400 }),
      0,
      1,
      0,
    ],
    ["no subtotal, no discount ratio", order({ subtotal: 0 }), 0, 1, 50],
    ["nothing chosen", order(), 0, 0, 0],
  ])("%s", (_, o, line, qty, want) =>
    expect(lineAmount(o, o.items[line], qty)).toBe(want),
  );

  it("adds the chosen lines one by one", () => {
    expect(chosenTotal(order(), { 1: 1, 2: 3 })).toBe(72);
  });

  it.each([
    ["the remainder exactly", 90, { 1: 1 }, true],
    ["within half a kuruş", 90.004, { 1: 1 }, true],
    ["a kuruş above the remainder", 90.01, { 1: 1 }, false],
    ["nothing chosen", 135, {}, false],
  ])("allows %s", (_, refunded, chosen, ok) => {
    const o = order({ refunded_total: refunded });
    expect(mayConfirm(o, form({ chosen }), false, false)).toBe(ok);
  });

  it.each([
    ["a blank reason", form({ full: true, reason: "  " }), false, false],
    ["a running refund", form({ full: true }), true, false],
    ["a closed day", form({ full: true }), false, true],
  ])("refuses %s", (_, f, running, closed) => {
    expect(mayConfirm(order(), f, running, closed)).toBe(false);
  });

  it.each([
    ["kart", "kart"],
    ["meal_card", "meal_card"],
    ["account", "account"],
    ["nakit", "nakit"],
    ["mixed", "nakit"],
    [null, "nakit"],
  ])("an order paid by %s presets %s", (paid, method) =>
    expect(presetMethod(paid)).toBe(method),
  );

  it("keeps a chosen quantity within 0 and the line's quantity", () => {
    const l = order().items[0];
    expect([stepQty(l, 0, -1), stepQty(l, 1, 1), stepQty(l, 2, 1)]).toEqual([
      0, 2, 2,
    ]);
  });

  it("sends the chosen lines, the goods and a trimmed PIN", () => {
    expect(
      refundInput(
        order(),
        form({
          chosen: { 1: 1, 2: 0 },
          method: "meal_card",
          goods: "restock",
          pin: " 77 ",
          reason: " bozuk ",
        }),
      ),
    ).toEqual({
      order_local_id: 12,
      method: "meal_card",
      provider: "multinet",
      reason: "bozuk",
      full: false,
      lines: [{ name: "Pide", qty: 1, amount: 45, menu_item_id: 9 }],
      stock_disposition: "restock",
      approver_pin: "77",
    });
    expect(refundInput(order(), form({ full: true }))).toMatchObject({
      full: true,
      lines: [],
      provider: null,
      stock_disposition: null,
      approver_pin: null,
    });
    expect(refundable(order({ refunded_total: 100 }))).toBe(35);
  });
});
