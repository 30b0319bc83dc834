import { describe, expect, it } from "vitest";
import {
  closeArgs,
  DENOMINATIONS,
  denominationPairs,
  denominationTotal,
  expectedCash,
  hasVariance,
  overThreshold,
  reopenOffered,
  variance,
  businessZ,
  type BreakdownRow,
  type BusinessProductRow,
} from "$lib/day/day";
import { day, report } from "./fixtures";

describe("expected cash", () => {
  it.each([
    ["no report", day(), null, 0],
    ["no day", null, report, 0],
    // 500 + 50 + 20 + 5 − 15.50 − 10
    ["the formula", day(), report, 549.5],
    ["missing members count 0", day({ opening_float: 500 }), {}, 500],
    ["a stored figure wins", day({ expected_cash: 612.3 }), report, 612.3],
    ["a stored 0 wins", day({ expected_cash: 0 }), report, 0],
  ])("%s", (_n, d, r, want) => {
    expect(expectedCash(d, r)).toBe(want);
  });
});

describe("variance and threshold", () => {
  it.each([
    // counted, expected, threshold, variance, needs a reason, over the threshold
    [549, 550, 0.5, -1, true, true],
    [550.5, 550, 0.5, 0.5, true, false],
    [549.49, 550, 0.5, -0.51, true, true],
    [560, 550, 0, 10, true, false],
    [550.01, 550, 0, 0.01, true, false],
    [550, 550, 10, 0, false, false],
    [0.1 + 0.2, 0.3, 0, 0, false, false],
  ])(
    "counted %d against %d, threshold %d",
    (counted, expected, threshold, v, reason, over) => {
      const got = variance(counted, expected);
      expect(got).toBe(v);
      expect(hasVariance(got)).toBe(reason);
      expect(overThreshold(got, threshold)).toBe(over);
    },
  );
});

describe("denominations", () => {
  const counts = (m: Record<number, number | null>) =>
    DENOMINATIONS.map((d) => m[d] ?? null);

  it.each([
    [
      "3 × 200 and 7 × 0.25",
      counts({ 200: 3, 0.25: 7 }),
      601.75,
      [
        [200, 3],
        [0.25, 7],
      ],
    ],
    ["nothing counted", counts({}), 0, []],
    ["a count of 0 is left out", counts({ 50: 0, 5: 2 }), 10, [[5, 2]]],
    [
      "a negative or broken count is 0",
      counts({ 100: -2, 20: NaN, 1: 3 }),
      3,
      [[1, 3]],
    ],
  ])("%s", (_n, c, total, pairs) => {
    expect(denominationTotal(c)).toBe(total);
    expect(denominationPairs(c)).toEqual(pairs);
  });

  it("sends the sum, not the typed figure, in that mode", () => {
    const args = closeArgs({
      countedCash: 1,
      countedCard: 0,
      countedMealCard: 0,
      note: "",
      denominationMode: true,
      counts: counts({ 200: 3, 0.25: 7 }),
      varianceReason: "",
      approverPin: "",
    });
    expect(args).toMatchObject({
      countedCash: 601.75,
      denominations: [
        [200, 3],
        [0.25, 7],
      ],
    });
  });
});

describe("close arguments", () => {
  const base = {
    countedCash: 549,
    countedCard: 0,
    countedMealCard: 0,
    note: "  ",
    denominationMode: false,
    counts: [],
    varianceReason: " sayım ",
    approverPin: "",
  };

  it("sends counts of 0 and blank texts as null, and trims the rest", () => {
    expect(closeArgs(base)).toEqual({
      countedCash: 549,
      note: null,
      denominations: null,
      varianceReason: "sayım",
      approverPin: null,
      countedCard: null,
      countedMealCard: null,
    });
  });

  it("sends counts above 0", () => {
    expect(
      closeArgs({ ...base, countedCard: 130, countedMealCard: 12.5 }),
    ).toMatchObject({ countedCard: 130, countedMealCard: 12.5 });
  });

  it("refuses a figure that is not a number", () => {
    expect(closeArgs({ ...base, countedCard: NaN })).toBeNull();
  });
});

describe("the reopen offer", () => {
  const now = new Date(2026, 11, 16, 14, 0);
  it.each([
    ["closed today", new Date(2026, 11, 16, 0, 5).toISOString(), true],
    ["closed yesterday", new Date(2026, 11, 15, 23, 55).toISOString(), false],
    ["open", null, false],
    ["unreadable", "gestern", false],
  ])("%s", (_n, closedAt, offered) => {
    expect(reopenOffered(day({ closed_at: closedAt }), now)).toBe(offered);
  });
});

describe("the businesses on the Z", () => {
  const breakdown: BreakdownRow[] = [
    {
      business_id: 1,
      name: "Mutfak",
      short_code: "MT",
      net_cents: 25000,
      refund_cents: 1000,
      qty: 5,
      order_count: 3,
    },
    {
      business_id: 2,
      name: "Bar",
      short_code: "BR",
      net_cents: 6000,
      refund_cents: 0,
      qty: 3,
      order_count: 2,
    },
  ];
  const products: BusinessProductRow[] = [
    {
      business_id: 1,
      business_code: "MT",
      name: "Adana",
      qty: 2,
      revenue_cents: 24000,
    },
    {
      business_id: 1,
      business_code: "MT",
      name: "İkram",
      qty: 0,
      revenue_cents: 0,
    },
    {
      business_id: 3,
      business_code: "TT",
      name: "Künefe",
      qty: 3,
      revenue_cents: 10000,
    },
  ];

  it("gives each business its figures and its products with a subtotal", () => {
    expect(businessZ(breakdown, products)).toEqual({
      businesses: [
        { header: "[MT] Mutfak", kinds: 2, qty: 5, orders: 3, revenue: 240 },
        { header: "[BR] Bar", kinds: 0, qty: 3, orders: 2, revenue: 60 },
      ],
      products: [
        {
          header: "[MT] Mutfak",
          lines: [
            { name: "Adana", qty: 2, unit: 120, amount: 240 },
            { name: "İkram", qty: 0, unit: 0, amount: 0 },
          ],
          qty: 2,
          total: 240,
        },
        {
          header: "[TT]",
          lines: [{ name: "Künefe", qty: 3, unit: 33.33, amount: 100 }],
          qty: 3,
          total: 100,
        },
      ],
    });
  });

  it("is empty for empty lists", () => {
    expect(businessZ([], [])).toEqual({ businesses: [], products: [] });
  });
});
