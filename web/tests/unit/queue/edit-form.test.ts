// The queue's edit form: a loaded order as the form, its totals, and the keys of the edit it sends.

import { describe, expect, it } from "vitest";
import { editForm, editInput, editTotals } from "$lib/queue/edit-form";
import { item, order } from "./fixtures";

describe("the edit form", () => {
  it.each([
    ["every line cash or card", ["nakit", "kart"], true, "kalem"],
    ["a line without a method", ["nakit", null], false, "tutar"],
    ["a line with another method", ["kart", "meal_card"], false, "tutar"],
    ["no lines", [], false, "tutar"],
  ] as const)(
    "%s: line mode %s, starts in %s",
    (_n, methods, offered, mode) => {
      const f = editForm(
        order({
          payment_method: "parcali",
          cash_amount: 60,
          card_amount: 60,
          items: methods.map((m, i) =>
            item({ local_id: i + 1, pay_method: m }),
          ),
        }),
      );
      expect(f.lineModeOffered).toBe(offered);
      expect(f.splitMode).toBe(mode);
    },
  );

  it.each([
    ["nakit", null, 120],
    ["parcali", null, 0],
    ["parcali", 45, 45],
    ["kart", null, 120],
  ] as const)(
    "a %s order with stored cash %s starts the split's cash at %i",
    (method, cash, start) => {
      expect(
        editForm(order({ payment_method: method, cash_amount: cash })).split
          .cash,
      ).toBe(start);
    },
  );

  it("reads the order's lines, keeps line methods only as cash or card and sends them only by line", () => {
    const f = editForm(
      order({
        customer_name: null,
        items: [
          item({
            pay_method: "kart",
            service_type: null,
            modifiers: [{ menu_item_id: null, name: "Kaşar", price_delta: 10 }],
          }),
          item({ local_id: 2, pay_method: "nakit", station: null }),
        ],
      }),
    );
    expect(f.customerName).toBe("");
    expect(f.lines.map((l) => [l.name, l.service_type, l.station])).toEqual([
      ["Tost", "dinein", "kitchen"],
      ["Tost", "dinein", "kitchen"],
    ]);
    expect(Object.values(f.lineMethods)).toEqual(["kart", "nakit"]);
    // A cash sale sends no line methods.
    expect(editInput(f).items.every((i) => !("pay_method" in i))).toBe(true);
    f.method = "parcali";
    f.splitMode = "kalem";
    expect(editInput(f).items.map((i) => i.pay_method)).toEqual([
      "kart",
      "nakit",
    ]);
  });

  it("totals with a discount and the cash rounding note", () => {
    const f = editForm(order({ discount_type: "yuzde", discount_value: 10 }));
    f.lines[0].qty = 2; // 120 + 60 = 180, -10 %
    expect(editTotals(f, 0)).toEqual({
      subtotal: 180,
      discount: 18,
      total: 162,
      qty: 3,
      roundedTotal: null,
    });
    expect(editTotals(f, 5).roundedTotal).toBe(160);
    f.method = "kart";
    expect(editTotals(f, 5).roundedTotal).toBeNull();
  });

  it("the input has ten keys at most, no discount value at 0, and a trimmed PIN and name", () => {
    const f = editForm(order({ customer_name: "  Ali " }));
    f.pin = " 1234 ";
    const input = editInput(f);
    expect(Object.keys(input)).toEqual([
      "customer_name",
      "payment_method",
      "cash_amount",
      "card_amount",
      "meal_card_amount",
      "meal_card_provider",
      "items",
      "discount_type",
      "approver_pin",
    ]);
    expect([input.customer_name, input.approver_pin]).toEqual(["Ali", "1234"]);
  });
});

// Fake commands: each records its calls and answers what the test sets.
