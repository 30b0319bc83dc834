import { describe, expect, it } from "vitest";
import {
  averageCheck,
  hasData,
  largestRevenue,
  paymentShares,
  percent,
  productBar,
  proposalNote,
  proposalTitle,
  refundLine,
  refundMethodsNote,
  sortAudit,
  type AuditRow,
} from "$lib/reports/report";
import { report } from "./fixtures";

describe("the day's derived figures", () => {
  it.each([
    [{ order_count: 0, total_revenue: 50 }, 0],
    [{ order_count: 4, total_revenue: 250 }, 62.5],
  ])("average check of %o is %d", (over, avg) => {
    expect(averageCheck(report(over))).toBe(avg);
  });

  it.each([
    [0, 0, 0, 0],
    [80, 100, 44, 56],
    [50, 0, 100, 0],
    [-10, 5, 0, 0],
  ])("cash %d and card %d share as %d and %d", (cash, card, c, k) => {
    const s = paymentShares(cash, card);
    expect([Math.round(s.cash), Math.round(s.card)]).toEqual([c, k]);
    expect(percent(s.cash)).toBe(`%${c}`);
  });

  it.each([
    [0, 100, 4],
    [1, 100, 4],
    [50, 100, 50],
    [100, 100, 100],
  ])("a product of %d against %d gets a bar of %d %%", (rev, top, bar) => {
    expect(productBar(rev, top)).toBe(bar);
  });

  it.each([
    [[], 1],
    [[0, 0], 0.0001],
    [[30, 120, 5], 120],
  ])("the largest product revenue of %o is %d", (revenues, top) => {
    const products = revenues.map((revenue, i) => ({
      name: `u${i}`,
      qty: 1,
      revenue,
    }));
    expect(largestRevenue(products)).toBe(top);
  });

  it.each([
    [{ order_count: 0, refund_count: 1 }, true],
    [{ order_count: 2, refund_count: 0 }, true],
    [{ order_count: 0, refund_count: 0 }, false],
  ])("has data with %o: %s", (over, has) => {
    expect(hasData(report(over))).toBe(has);
  });
  it("no report has no data", () => expect(hasData(null)).toBe(false));

  it("names meal-card and account refunds only when there are some", () => {
    const base = { refund_cash: 10, refund_card: 20 };
    const refund = (method: string, amount: number) => ({
      order_local_ref: "r",
      queue_no: null,
      method,
      amount,
      scope: "full",
      reason: null,
      created_at: "",
    });
    expect(refundMethodsNote(report(base))).toBe(
      "(Nakit: 10,00 ₺ · Kart: 20,00 ₺)",
    );
    expect(
      refundMethodsNote(
        report({
          ...base,
          refunds: [refund("meal_card", 7.5), refund("account", 3)],
        }),
      ),
    ).toBe(
      "(Nakit: 10,00 ₺ · Kart: 20,00 ₺ · Yemek Kartı: 7,50 ₺ · Cari: 3,00 ₺)",
    );
    expect(
      refundLine({ ...refund("kart", 1), scope: "line", reason: "Soğuk" }),
    ).toBe("— · Kart · Kalem · Soğuk");
  });
});

describe("the tips and the staff audit", () => {
  it.each([
    ["esit", "Eşit dağıtım önerisi (toplam 30,00 ₺ korunur):"],
    ["ciro", "Ciroya göre dağıtım önerisi (toplam 30,00 ₺ korunur):"],
  ] as const)("the %s proposal", (mode, text) => {
    expect(proposalTitle(mode, 30)).toBe(text);
  });

  it.each([
    [
      true,
      "Bu yalnız bir öneridir — kalıcı kayıt için yönetici PIN'iyle onaylayın.",
    ],
    [false, "Bu yalnız bir öneridir — kalıcı kayıt için onaylayın."],
  ])("PIN mode %s", (pin, text) => {
    expect(proposalNote(pin)).toBe(text);
  });

  it("sorts the audit by voids, complimentary items and discounts together", () => {
    const row = (name: string, v: number, c: number, d: number): AuditRow => ({
      staff_id: null,
      staff_name: name,
      sales_total: 0,
      void_total: v,
      void_count: 0,
      comp_total: c,
      comp_count: 0,
      discount_total: d,
    });
    const sorted = sortAudit([
      row("Az", 5, 0, 0),
      row("Temiz", 0, 0, 0),
      row("Çok", 10, 20, 5),
      row("Orta", 0, 0, 30),
    ]);
    expect(sorted.map((r) => r.staff_name)).toEqual([
      "Çok",
      "Orta",
      "Az",
      "Temiz",
    ]);
  });
});
