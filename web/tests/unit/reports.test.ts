import { describe, expect, it, vi } from "vitest";
import type { Business } from "$lib/commands/types";
import {
  comparisonRows,
  menuQty,
  paymentCell,
  paymentTable,
  pct,
  unitPrice,
  type BreakdownRow,
  type PaymentRow,
  type ProductProfitRow,
} from "$lib/reports/business";
import {
  BusinessSection,
  type BusinessCommands,
} from "$lib/reports/business-section.svelte";
import {
  filteredArgs,
  presetOn,
  presetRange,
  swapWarning,
} from "$lib/reports/filtered";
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
  type EndOfDayReport,
} from "$lib/reports/report";
import {
  ReportScreen,
  type ReportCommands,
} from "$lib/reports/report-screen.svelte";

function report(over: Partial<EndOfDayReport> = {}): EndOfDayReport {
  return {
    day: "2026-12-14",
    order_count: 0,
    total_revenue: 0,
    net_revenue: 0,
    cash_revenue: 0,
    card_revenue: 0,
    meal_card_revenue: 0,
    meal_card_providers: [],
    account_revenue: 0,
    account_count: 0,
    paket_count: 0,
    paket_revenue: 0,
    products: [],
    refund_total: 0,
    refund_count: 0,
    refund_cash: 0,
    refund_card: 0,
    refunds: [],
    personnel_items: [],
    bedelsiz_items: [],
    waste_items: [],
    waste_cost: 0,
    seating: null,
    unverified_payments: [],
    unverified_total: 0,
    write_offs: [],
    loss_total: 0,
    ...over,
  };
}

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

function fakeCommands(over: Partial<ReportCommands> = {}): ReportCommands {
  return {
    endOfDay: vi.fn(async () => report({ order_count: 1, total_revenue: 60 })),
    personnelReport: vi.fn(async () => []),
    bedelsizReport: vi.fn(async () => []),
    listSourceOrders: vi.fn(async () => [
      {
        local_id: 7,
        local_order_ref: "P-7",
        created_at: "2026-12-14T10:00:00Z",
        items: [{ qty: 1, name_snapshot: "Tost" }],
        customer_note: null,
        total: 60,
      },
    ]),
    staffSales: vi.fn(async () => []),
    tipReport: vi.fn(async () => []),
    staffAuditReport: vi.fn(async () => []),
    stalePriceItems: vi.fn(async () => []),
    distributeTipPool: vi.fn(async () => [[3, "Can", 30]]),
    applyTipDistribution: vi.fn(async () => 1),
    voidPersonnelOrder: vi.fn(async () => ({})),
    voidBedelsizOrder: vi.fn(async () => ({})),
    printEodReport: vi.fn(async () => null),
    printAllTickets: vi.fn(async () => ({ printed: 3, failed: 0 })),
    ...over,
  };
}

function screenWith(
  over: Partial<ReportCommands> = {},
  { pin = false, capVoid = true } = {},
) {
  const toast = vi.fn();
  const commands = fakeCommands(over);
  const screen = new ReportScreen({
    commands,
    toast,
    pinMode: () => pin,
    capVoid: () => capVoid,
    today: () => "2026-12-14",
  });
  return { screen, toast, commands };
}

describe("the reports screen", () => {
  it.each([
    ["2026-09-15", false],
    ["2026-09-14", true],
  ])("a tip range from %s to 14 December warns: %s", (from, warns) => {
    const { screen } = screenWith();
    screen.tipFrom = from;
    expect(screen.rangeNote !== null).toBe(warns);
  });

  it("a failing day report empties it and says so; the other lists still arrive", async () => {
    const { screen, toast } = screenWith({
      endOfDay: vi.fn(async () => {
        throw new Error("disk dolu");
      }),
    });
    screen.report = report({ order_count: 9 });
    await screen.reload();
    expect(screen.report).toBeNull();
    expect(screen.personnelOrders).toHaveLength(1);
    expect(toast).toHaveBeenCalledWith("err", "Rapor yüklenemedi: disk dolu");
    expect(screen.loading).toBe(false);
  });

  it("a failing record list empties both lists and warns they cannot be voided", async () => {
    const { screen, toast } = screenWith({
      listSourceOrders: vi.fn(async ({ source }) => {
        if (source === "bedelsiz") throw new Error("kilitli");
        return [];
      }),
    });
    await screen.reload();
    expect(screen.personnelOrders).toEqual([]);
    expect(toast).toHaveBeenCalledWith(
      "err",
      "Personel/bedelsiz kayıtları yüklenemedi (iptal edilemez): kilitli",
    );
  });

  it("a void is offered today with the capability only, and a refused one leaves the list", async () => {
    const refusal = "başka iş günü";
    const { screen, toast, commands } = screenWith({
      voidPersonnelOrder: vi.fn(async () => {
        throw new Error(refusal);
      }),
    });
    await screen.reload();
    expect(screen.canVoid).toBe(true);
    screen.askVoid("personel", screen.personnelOrders[0]);
    await screen.confirmVoid();
    expect(toast).toHaveBeenCalledWith("err", `İptal edilemedi: ${refusal}`);
    expect(commands.endOfDay).toHaveBeenCalledTimes(1);
    expect(screen.personnelOrders).toHaveLength(1);

    expect(screen.choose("2026-12-14")).toBe(false);
    expect(screen.choose("2026-12-13")).toBe(true);
    expect(screen.canVoid).toBe(false);
    expect(screenWith({}, { capVoid: false }).screen.canVoid).toBe(false);
  });

  it.each([
    [
      { printed: 12, failed: 2 },
      "err",
      "12 fiş basıldı, 2 basılamadı (atlandı). Yazıcıyı kontrol edip yeniden deneyin.",
    ],
    [{ printed: 3, failed: 0 }, "ok", "3 fiş basıldı."],
  ] as const)("printing every ticket with %o", async (answer, type, text) => {
    const { screen, toast } = screenWith({
      printAllTickets: vi.fn(async () => answer),
    });
    await screen.printAll();
    expect(toast).toHaveBeenCalledWith(type, text);
  });

  it.each([
    [false, "", null, true],
    [true, "", null, false],
    [true, " 2468 ", "2468", true],
  ])(
    "PIN mode %s with PIN %j sends %j (may apply: %s)",
    async (pin, typed, sent, may) => {
      const { screen, commands } = screenWith({}, { pin });
      await screen.propose("ciro");
      expect(screen.proposal?.lines).toEqual([{ name: "Can", amount: 30 }]);
      screen.pin = typed;
      expect(screen.canApply).toBe(may);
      await screen.applyProposal();
      if (may) {
        expect(commands.applyTipDistribution).toHaveBeenCalledWith({
          mode: "ciro",
          approverPin: sent,
          fromDay: "2026-12-14",
          toDay: "2026-12-14",
          paidFromDrawer: true,
        });
        expect(screen.proposal?.applied).toBe(true);
      } else expect(commands.applyTipDistribution).not.toHaveBeenCalled();
    },
  );
});

const biz = (id: number, name: string, is_active = true): Business => ({
  id,
  name,
  short_code: name.slice(0, 2).toUpperCase(),
  color: "#336699",
  is_active,
  sort_order: id,
});

function breakdown(over: Partial<BreakdownRow>): BreakdownRow {
  return {
    business_id: 1,
    name: "",
    short_code: "",
    color: "",
    gross_cents: 0,
    discount_cents: 0,
    net_cents: 0,
    refund_cents: 0,
    cost_cents: 0,
    profit_cents: 0,
    qty: 0,
    order_count: 0,
    unknown_cost_qty: 0,
    ...over,
  };
}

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

describe("the filtered report", () => {
  it.each([
    [0, "2026-12-14"],
    [6, "2026-12-08"],
    [29, "2026-11-15"],
  ])("%d days back from 14 December start on %s", (back, from) => {
    const range = presetRange("2026-12-14", back);
    expect(range).toEqual({ from, to: "2026-12-14" });
    expect(presetOn(range, "2026-12-14", back)).toBe(true);
    expect(presetOn(range, "2026-12-15", back)).toBe(false);
  });

  it("warns about a reversed range and still sends the dates as chosen", () => {
    const choice = {
      from: "2026-12-14",
      to: "2026-12-10",
      groupBy: "gun" as const,
      businessId: null,
      categoryId: 4,
      payMethod: "",
      includeBoxDrinks: false,
    };
    expect(swapWarning(choice.from, choice.to)).toBe(
      "Bitiş tarihi başlangıçtan önce — aralık ters çevrilerek raporlanır.",
    );
    expect(swapWarning("2026-12-10", "2026-12-14")).toBeNull();
    expect(filteredArgs(choice)).toEqual({
      fromDay: "2026-12-14",
      toDay: "2026-12-10",
      businessId: null,
      categoryId: 4,
      payMethod: null,
      groupBy: "gun",
      includeBoxDrinks: false,
    });
  });
});

describe("the business section's load", () => {
  function section() {
    let fail = false;
    const rows = (day: string) => [breakdown({ name: day })];
    const answer =
      <T>(value: (day: string) => T) =>
      async ({ day }: { day: string }) => {
        if (fail) throw new Error("zaman aşımı");
        return value(day);
      };
    const commands: BusinessCommands = {
      breakdown: answer(rows),
      settlement: answer(() => []),
      productProfit: answer(() => []),
      crossBasket: answer(() => null as never),
      crossAmends: answer(() => null as never),
      staffSales: answer(() => []),
      consumption: answer(() => []),
      companionUsage: answer(() => []),
      paymentBreakdown: answer(() => []),
    };
    const s = new BusinessSection(commands);
    return { s, failing: (f: boolean) => (fail = f) };
  }

  it.each([
    ["2026-12-13", []],
    ["2026-12-14", ["2026-12-14"]],
  ])("a failed load of %s after the 14th keeps %o", async (day, kept) => {
    const { s, failing } = section();
    await s.load("2026-12-14");
    expect(s.data.breakdown.map((r) => r.name)).toEqual(["2026-12-14"]);
    failing(true);
    await s.load(day);
    expect(s.data.breakdown.map((r) => r.name)).toEqual(kept);
    expect(s.error).toBe("İşletme raporu yüklenemedi: zaman aşımı");
    expect(s.loading).toBe(false);
    failing(false);
    await s.load(day);
    expect(s.error).toBeNull();
    expect(s.data.breakdown.map((r) => r.name)).toEqual([day]);
  });
});
