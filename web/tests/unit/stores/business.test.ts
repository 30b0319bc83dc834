import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { program } from "../fixtures";

beforeEach(() => vi.resetModules());
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("businesses", () => {
  const biz = (id: number, sort_order: number, is_active = true) => ({
    id,
    name: `B${id}`,
    short_code: `K${id}`,
    color: null,
    is_active,
    sort_order,
  });

  it("the default business is the first active one by order, else 1", async () => {
    const b = await import("$lib/stores/business.svelte");
    expect(b.defaultBusinessId([])).toBe(1);
    expect(b.defaultBusinessId([biz(2, 1, false)])).toBe(1);
    expect(b.defaultBusinessId([biz(4, 2), biz(3, 1), biz(2, 1)])).toBe(2);
  });

  it.each([
    [
      "one food business takes the drink",
      [{ business_id: 2 }, { business_id: 3, is_drink: true }],
      [2, 2],
    ],
    [
      "several food businesses leave the drink its own",
      [
        { business_id: 2 },
        { business_id: 3 },
        { business_id: 4, is_drink: true },
      ],
      [2, 3, 4],
    ],
    [
      "drinks only go to the default",
      [{ business_id: 3, is_drink: true }, { is_drink: true }],
      [9, 9],
    ],
    [
      "a line without a business is the default's",
      [{ business_id: null }, { is_drink: true }],
      [9, 9],
    ],
  ])("%s", async (_name, lines, ids) => {
    const b = await import("$lib/stores/business.svelte");
    expect(b.assignLineBusinesses(lines, 9)).toEqual(ids);
  });

  it("is a drink category by Turkish name or the bar station", async () => {
    const b = await import("$lib/stores/business.svelte");
    expect(b.isDrinkCategory("SICAK İÇECEKLER", null)).toBe(true);
    expect(b.isDrinkCategory("Meşrubat", "mutfak")).toBe(true);
    expect(b.isDrinkCategory("Tatlı", "bar")).toBe(true);
    expect(b.isDrinkCategory("Kebap", "mutfak")).toBe(false);
  });

  it("sums the lines per business only with several businesses", async () => {
    program({
      pos_business_list: [biz(1, 1), { ...biz(2, 2), color: "#ff0000" }],
      pos_business_is_multi: true,
    });
    const b = await import("$lib/stores/business.svelte");
    expect(b.businessTotals([{ business_id: 1 }], () => 1)).toEqual([]);
    await b.loadBusinesses();
    const lines = [
      { business_id: 2, amount: 10 },
      { business_id: 1, amount: 5 },
      { business_id: 1, amount: 2, is_drink: true }, // food of two businesses: the drink stays with its own
    ];
    expect(b.businessTotals(lines, (l) => l.amount)).toEqual([
      { id: 1, code: "K1", name: "B1", color: "#888888", total: 7 },
      { id: 2, code: "K2", name: "B2", color: "#ff0000", total: 10 },
    ]);
    expect([
      b.businessColor(2),
      b.businessShortCode(1),
      b.businessName(7),
    ]).toEqual(["#ff0000", "K1", "Atanmamış"]);
  });
});
