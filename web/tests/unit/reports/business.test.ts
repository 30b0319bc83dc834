import { describe, expect, it } from "vitest";
import type { Business } from "$lib/commands/types";
import {
  comparisonRows,
  menuQty,
  paymentCell,
  paymentTable,
  pct,
  unitPrice,
  type PaymentRow,
  type ProductProfitRow,
} from "$lib/reports/business";
import { breakdown } from "./fixtures";

const biz = (id: number, name: string, is_active = true): Business => ({
  id,
  name,
  short_code: name.slice(0, 2).toUpperCase(),
  color: "#336699",
  is_active,
  sort_order: id,
});

function product(over: Partial<ProductProfitRow>): ProductProfitRow {
  return {
    business_id: 1,
    business_code: "KA",
    menu_item_id: 1,
    name: "Tost",
    qty: 2,
    revenue_cents: 9500,
    cost_cents: 0,
    cost_unknown: false,
    profit_cents: 0,
    unit_min_cents: null,
    unit_max_cents: null,
    ...over,
  };
}

describe("the business comparison", () => {
  it.each([
    [10_000, -15_000, "%-150", true],
    [10_000, -10_000, "%-100", false],
    [10_000, 2_500, "%25", false],
  ])(
    "revenue %d and profit %d show %s (warning %s)",
    (net, profit, text, warning) => {
      const [row] = comparisonRows(
        [biz(1, "Kafe")],
        [breakdown({ net_cents: net, profit_cents: profit, qty: 1 })],
        [],
      );
      expect(pct(row.margin)).toBe(text);
      expect(row.warning).toBe(warning);
      expect(row.hint).toBeNull();
    },
  );

  it("joins every active business in id order, with zeros and a hint where nothing sold", () => {
    const rows = comparisonRows(
      [biz(3, "Tatlı"), biz(1, "Kafe"), biz(2, "Eski", false)],
      [
        breakdown({ business_id: 1, net_cents: 0, qty: 4 }),
        breakdown({ business_id: 2, net_cents: 500 }),
      ],
      [product({ business_id: 1 }), product({ business_id: 1, name: "Çay" })],
    );
    expect(rows.map((r) => [r.id, r.kinds, r.net, r.orders])).toEqual([
      [1, 2, 0, 0],
      [3, 0, 0, 0],
    ]);
    expect(rows[0].hint).toBe(
      "Satış var ama tutar 0 — bu işletmenin ürünlerinde fiyat girilmemiş.",
    );
    expect(rows[1].hint).toBe(
      "Bu aralıkta satış yok. Ürünler ekranından bu işletmeye ürün atandığından emin olun.",
    );
    expect([rows[1].margin, rows[1].avgBasket]).toEqual([0, 0]);
  });

  it.each([
    [4500, 5000, "45,00 ₺–50,00 ₺", true],
    [5000, 5000, "47,50 ₺", false],
    [null, null, "47,50 ₺", false],
  ])("units %s to %s show %s", (lo, hi, text, range) => {
    expect(
      unitPrice(product({ unit_min_cents: lo, unit_max_cents: hi })),
    ).toEqual({ text, range });
  });
  it("no units sold show a unit of 0", () =>
    expect(unitPrice(product({ qty: 0 })).text).toBe("0,00 ₺"));

  it.each([
    [2, "2"],
    [1.5, "1,50"],
    [0.333, "0,33"],
  ])("an in-menu count of %d shows %s", (q, text) => {
    expect(menuQty(q)).toBe(text);
  });

  it("the payment table: groups by revenue, methods in Turkish order, a dash without sales, a business filter", () => {
    const pay = (
      business_id: number,
      name: string,
      method: string,
      revenue_cents: number,
    ): PaymentRow => ({
      business_id,
      menu_item_id: name.length,
      name,
      method,
      qty: 1,
      revenue_cents,
    });
    const rows = [
      pay(1, "Tost", "kart", 6000),
      pay(1, "Çay", "nakit", 1000),
      pay(1, "Çay", "kart", 1000),
      pay(2, "Baklava", "çek", 9000),
      pay(2, "Baklava", "account", 100),
    ];
    const all = paymentTable(rows, null);
    expect(all.methods).toEqual(["account", "çek", "kart", "nakit"]);
    expect(all.groups.map((g) => g.name)).toEqual(["Baklava", "Tost", "Çay"]);
    const tost = all.groups[1];
    expect(paymentCell(tost.cells.nakit)).toBe("—");
    expect(paymentCell(tost.cells.kart)).toBe("60,00 ₺ ×1");
    expect(all.totals.kart).toEqual({ qty: 2, cents: 7000 });

    const one = paymentTable(rows, 1);
    expect(one.methods).toEqual(["kart", "nakit"]);
    expect(one.groups.map((g) => g.name)).toEqual(["Tost", "Çay"]);
    expect(paymentTable(rows, 9).groups).toEqual([]);
  });
});
