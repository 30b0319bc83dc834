import { describe, expect, it, vi } from "vitest";
import {
  ReportScreen,
  type ReportCommands,
} from "$lib/reports/report-screen.svelte";
import { report } from "./fixtures";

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
