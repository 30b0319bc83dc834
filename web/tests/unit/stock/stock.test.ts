import { byTurkishName } from "$lib/collate";
import { describe, expect, it } from "vitest";
import {
  adjustment,
  byName,
  canCommit,
  countDiff,
  countResultSummary,
  countSummary,
  formatStockQty,
  isLow,
  itemDetail,
  previewCounts,
  rawText,
  readCount,
  searchStock,
  stockForm,
  stockInput,
  unreadableText,
  type ImportPreview,
  type StockForm,
  type StockItem,
} from "$lib/stock/stock";

const item = (over: Partial<StockItem> = {}): StockItem => ({
  local_id: 1,
  name: "Un",
  sku: null,
  unit: "kg",
  qty_on_hand: 10,
  low_threshold: null,
  unit_cost_cents: 0,
  ...over,
});

describe("low stock", () => {
  it.each([
    ["at the threshold", 5, 5, true],
    ["below it", 4.5, 5, true],
    ["above it", 5.01, 5, false],
    ["no threshold, nothing on hand", 0, null, false],
    ["threshold 0 with 0 on hand", 0, 0, true],
  ])("%s", (_, qty, threshold, low) => {
    expect(isLow(item({ qty_on_hand: qty, low_threshold: threshold }))).toBe(
      low,
    );
  });
});

describe("goods in and out", () => {
  it.each([
    ["out 2,5 kg", "out", 2.5, -2.5, "cikis"],
    ["in 10", "in", 10, 10, "giris"],
    ["a negative keypad value is its size", "out", -3, -3, "cikis"],
  ] as const)("%s", (_, direction, entered, delta, reason) => {
    expect(adjustment(item(), direction, entered)).toEqual({
      ok: true,
      args: { id: 1, delta, reason },
    });
  });

  it.each([0, Number.NaN])("%s sends nothing", (entered) => {
    expect(adjustment(item(), "in", entered)).toEqual({
      ok: false,
      error: "Un: 0 girildi — miktar değişmedi.",
    });
  });
});

describe("the stock item input", () => {
  const form = (over: Partial<StockForm>): StockForm => ({
    ...stockForm(null),
    name: "Süt",
    ...over,
  });
  it.each([
    [
      "blank code and unit",
      form({ sku: "  ", unit: " " }),
      {
        sku: null,
        name: "Süt",
        unit: "adet",
        qty_on_hand: 0,
        low_threshold: null,
        unit_cost_cents: 0,
      },
    ],
    [
      "trimmed, cost in kuruş rounded",
      form({
        name: " Süt ",
        sku: " SUT-1L ",
        qty: 12.5,
        threshold: 3,
        cost: 24.995,
      }),
      {
        sku: "SUT-1L",
        name: "Süt",
        unit: "adet",
        qty_on_hand: 12.5,
        low_threshold: 3,
        unit_cost_cents: 2500,
      },
    ],
    [
      "negative values",
      form({ qty: -2, threshold: -1, cost: -5 }),
      {
        sku: null,
        name: "Süt",
        unit: "adet",
        qty_on_hand: 0,
        low_threshold: null,
        unit_cost_cents: 0,
      },
    ],
    [
      "a unit the form does not offer is kept",
      form({ unit: "porsiyon", threshold: 0 }),
      {
        sku: null,
        name: "Süt",
        unit: "porsiyon",
        qty_on_hand: 0,
        low_threshold: 0,
        unit_cost_cents: 0,
      },
    ],
  ])("%s", (_, f, sent) => {
    expect(stockInput(f)).toEqual(sent);
  });

  it("editing starts from the item, the cost in lira", () => {
    expect(
      stockForm(item({ sku: "UN", low_threshold: 2, unit_cost_cents: 1250 })),
    ).toEqual({
      name: "Un",
      sku: "UN",
      unit: "kg",
      qty: 10,
      threshold: 2,
      cost: 12.5,
    });
  });
});

describe("the list", () => {
  const items = [
    item({ local_id: 1, name: "Şeker", sku: "SKR" }),
    item({ local_id: 2, name: "Çay", sku: "CAY-1" }),
    item({ local_id: 3, name: "Irmak Suyu", sku: null }),
    item({ local_id: 4, name: "ıspanak" }),
  ];
  it.each([
    ["", [2, 3, 4, 1]],
    ["  çay ", [2]],
    ["cay", [2]],
    ["ı", [3, 4]],
    ["skr", [1]],
  ])("search %j", (search, ids) => {
    expect(byName(searchStock(items, search)).map((i) => i.local_id)).toEqual(
      ids,
    );
  });

  it.each([
    [7.5, "adet", "7,50"],
    [10, "kg", "10"],
    [0.125, "paket", "0,13"],
    [0.125, "kg", "0,125"],
    [1.5, "lt", "1,500"],
  ])("quantity %s %s shows %s", (q, unit, text) => {
    expect(formatStockQty(q, unit)).toBe(text);
  });

  it.each([
    [item(), "kg"],
    [item({ low_threshold: 2.5 }), "kg · eşik 2,500"],
    [
      item({ low_threshold: 5, unit_cost_cents: 123456 }),
      "kg · eşik 5 · 1.234,56 ₺",
    ],
  ])("detail line %#", (i, text) => {
    expect(itemDetail(i)).toBe(text);
  });
});

describe("the CSV preview", () => {
  const preview = (errors: string[]): ImportPreview => ({
    rows: [
      {
        row_no: 2,
        action: "create",
        resolved: "Yeni 'Un'",
        raw: { ad: "Un", birim: "kg" },
      },
      {
        row_no: 3,
        action: "update",
        resolved: "Güncelle 'Süt'",
        raw: { ad: "Süt" },
      },
      {
        row_no: 4,
        action: "skip",
        resolved: "HATA: ad boş olamaz",
        raw: { ad: "" },
      },
    ],
    errors,
    totals: { create: 1, update: 1, skip: 1 },
  });

  it("counts valid and bad rows", () => {
    expect(previewCounts(preview([]))).toEqual({ valid: 2, bad: 1 });
  });

  it.each([
    ["clean, chosen, idle", preview([]), "/x.csv", false, true],
    [
      "errors block",
      preview(["Satır 4: ad boş olamaz"]),
      "/x.csv",
      false,
      false,
    ],
    ["no path", preview([]), null, false, false],
    ["busy", preview([]), "/x.csv", true, false],
    ["no preview", null, "/x.csv", false, false],
  ])("commit: %s", (_, p, path, busy, ok) => {
    expect(canCommit(p, path, busy)).toBe(ok);
  });

  it.each([
    [{ ad: "Un", birim: "kg" }, "ad=Un · birim=kg"],
    [
      [
        ["ad", "Un"],
        ["miktar", "3"],
      ],
      "ad=Un · miktar=3",
    ],
    [null, ""],
  ])("raw %j", (raw, text) => {
    expect(rawText(raw)).toBe(text);
  });
});

describe("the count", () => {
  it.each([
    ["12,75", { kind: "ok", qty: 12.75 }],
    ["1,250", { kind: "ok", qty: 1.25 }],
    ["1.234", { kind: "ok", qty: 1.234 }],
    [" 4 ", { kind: "ok", qty: 4 }],
    ["0", { kind: "ok", qty: 0 }],
    ["", { kind: "blank" }],
    ["   ", { kind: "blank" }],
    ["1,5kg", { kind: "bad" }],
    ["1.234,5", { kind: "bad" }],
    ["-2", { kind: "bad" }],
    ["abc", { kind: "bad" }],
  ])("reads %j", (text, entry) => {
    expect(readCount(text)).toEqual(entry);
  });

  it.each([
    [12.75, 10, 2.75],
    [0.1, 0.3, -0.2],
    [1.2345, 1, 0.235],
    [1, 1.2345, -0.235],
    [5, 5, 0],
  ])("%s counted of %s on hand differs by %s", (counted, onHand, diff) => {
    expect(countDiff(counted, onHand)).toBe(diff);
  });

  const items = [
    item({ local_id: 1, name: "Un", qty_on_hand: 10, unit_cost_cents: 2000 }),
    item({
      local_id: 2,
      name: "Süt",
      unit: "lt",
      qty_on_hand: 6,
      unit_cost_cents: 0,
    }),
    item({ local_id: 3, name: "Çay", qty_on_hand: 3, unit_cost_cents: 10000 }),
    item({ local_id: 4, name: "Bardak", unit: "adet", qty_on_hand: 50 }),
  ];

  it("sums the waste of shortages with a cost and sends every counted item", () => {
    const s = countSummary(
      items,
      { 1: "8,5", 2: "4", 3: "3", 4: "" },
      { 1: "waste" },
    );
    // 1.5 kg × 20 TL; the milk has no cost and adds nothing.
    expect(s.waste).toBe(30);
    expect(s.counted).toBe(3);
    expect(s.unreadable).toEqual([]);
    expect(s.lines).toEqual([
      { stock_item_id: 1, counted_qty: 8.5, reason: "waste" },
      { stock_item_id: 2, counted_qty: 4, reason: "count_adjustment" },
      { stock_item_id: 3, counted_qty: 3, reason: "count_adjustment" },
    ]);
  });

  it("names the unreadable entries", () => {
    const s = countSummary(items, { 1: "1,5kg", 3: "x", 2: "5" }, {});
    expect(s.unreadable.map((i) => i.name)).toEqual(["Un", "Çay"]);
    expect(unreadableText(s.unreadable)).toBe(
      "2 kalemde sayım değeri anlaşılamadı — kaydetmeden önce düzeltin (Un, Çay).",
    );
  });

  it("the result counts the changed rows and the waste in lira", () => {
    expect(
      countResultSummary([
        {
          stock_item_id: 1,
          system_qty: 10,
          counted_qty: 8.5,
          diff: -1.5,
          waste_cents: 3000,
        },
        {
          stock_item_id: 3,
          system_qty: 3,
          counted_qty: 3,
          diff: 0,
          waste_cents: 0,
        },
        {
          stock_item_id: 2,
          system_qty: 6,
          counted_qty: 7,
          diff: 1,
          waste_cents: 0,
        },
      ]),
    ).toMatchObject({
      waste: 30,
      changed: [{ stock_item_id: 1 }, { stock_item_id: 2 }],
    });
  });
});

describe("names in Turkish order", () => {
  it("puts Ç after C, ı before i and both before T", () => {
    const names = [
      "Türk kahvesi",
      "Çay yaprağı",
      "Zeytin",
      "İncir",
      "Cacık",
      "Ihlamur",
    ];
    expect(
      byTurkishName(names.map((name) => ({ name }))).map((r) => r.name),
    ).toEqual([
      "Cacık",
      "Çay yaprağı",
      "Ihlamur",
      "İncir",
      "Türk kahvesi",
      "Zeytin",
    ]);
  });
});
