import { describe, expect, it, vi } from "vitest";
import { CashCardState, type CashCommands } from "$lib/day/cash.svelte";
import {
  correctionArgs,
  drawerExpenses,
  movementReasonLabel,
  proposedFloat,
  reasonForKind,
  saleRefundArgs,
  showsDoublePayment,
  type Shift,
} from "$lib/day/rules";
import { ShiftCardState, type ShiftCommands } from "$lib/day/shift.svelte";

const shift = (over: Partial<Shift>): Shift => ({
  id: 1,
  staff_id: null,
  opened_at: "2026-12-16T09:00:00Z",
  closed_at: null,
  opening_float: 0,
  counted_cash: null,
  over_short: null,
  ...over,
});

describe("the next shift's proposed float", () => {
  it.each([
    ["no shift yet: the day's float", [], 300, 300],
    ["no day float either: 0", [], null, 0],
    [
      "a shift closed with 850",
      [shift({ closed_at: "2026-12-16T12:00:00Z", counted_cash: 850 })],
      300,
      850,
    ],
    [
      "the latest closed shift with a count wins",
      [
        shift({ id: 1, closed_at: "x", counted_cash: 850 }),
        shift({ id: 2, closed_at: "y", counted_cash: 620 }),
      ],
      300,
      620,
    ],
    [
      "an open shift's count is no proposal",
      [
        shift({ id: 1, closed_at: "x", counted_cash: 850 }),
        shift({ id: 2, counted_cash: 999 }),
      ],
      300,
      850,
    ],
  ] as const)("%s", (_, shifts, dayFloat, expected) => {
    expect(proposedFloat(shifts, dayFloat)).toBe(expected);
  });
});

describe("the double-payment warning", () => {
  it.each([
    ["paid_out", "gider_fatura", 1, true],
    ["paid_out", "tedarikci_odeme", 2, true],
    ["paid_out", "gider_fatura", 0, false],
    ["paid_out", "personel_avans", 1, false],
    ["paid_in", "diger", 1, false],
  ] as const)(
    "%s %s with %i drawer expenses → %s",
    (kind, reason, n, shown) => {
      expect(showsDoublePayment(kind, reason, n)).toBe(shown);
    },
  );

  it("counts only the expenses paid from the drawer, in lira", () => {
    expect(
      drawerExpenses([
        { from_drawer: true, amount_cents: 12345 },
        { from_drawer: false, amount_cents: 99999 },
        { from_drawer: true, amount_cents: 5 },
      ]),
    ).toEqual({ count: 2, amount: 123.5 });
  });
});

describe("movement reasons", () => {
  it.each([
    ["paid_out", "tedarikci_odeme", "Tedarikçi ödemesi"],
    ["paid_in", "kasa_takviye", "Kasa takviyesi (bozuk para)"],
    ["paid_out", "tip_distribution", "Bahşiş dağıtımı (kasadan)"],
    ["paid_in", "cross_day_refund", "Geçmiş gün iadesi (nakit)"],
    ["paid_out", "eski_neden", "eski_neden"],
  ] as const)("%s %s → %s", (kind, reason, label) => {
    expect(movementReasonLabel(kind, reason)).toBe(label);
  });

  it.each([
    ["paid_in", "diger", "diger"],
    ["paid_in", "gider_fatura", "kasa_takviye"],
    ["paid_out", "kasa_takviye", "tedarikci_odeme"],
  ] as const)("switching to %s keeps %s only when known", (kind, r, kept) => {
    expect(reasonForKind(kind, r)).toBe(kept);
  });
});

describe("cross-day entries", () => {
  const base = { dayId: 7, note: " sayım ", pin: "" };
  it.each([
    ["12,5 FAZLA", { amountText: "12,5", surplus: true }, 12.5],
    ["12,5 EKSİK", { amountText: "12,5", surplus: false }, -12.5],
    ["1.250,00 EKSİK", { amountText: "1.250,00", surplus: false }, -1250],
  ] as const)("%s is sent signed", (_, f, signed) => {
    const r = correctionArgs({ ...base, ...f });
    expect(r).toEqual({
      ok: true,
      args: {
        refDayId: 7,
        amountSigned: signed,
        note: "sayım",
        approverPin: null,
      },
    });
  });

  it.each([
    [{ dayId: null, amountText: "5" }, "Düzeltilecek kapalı günü seçin."],
    [{ dayId: 7, amountText: "0" }, "Geçerli bir tutar girin."],
    [{ dayId: 7, amountText: "abc" }, "Geçerli bir tutar girin."],
  ])("a correction %o is refused: %s", (f, error) => {
    expect(correctionArgs({ surplus: true, note: "", pin: "", ...f })).toEqual({
      ok: false,
      error,
    });
  });

  it.each([
    [
      { dayId: null, item: "", amountText: "" },
      "İade edilecek kapalı günü seçin.",
    ],
    [{ dayId: 3, item: "  ", amountText: "5" }, "İade kalemi adını girin."],
    [{ dayId: 3, item: "Köfte", amountText: "-5" }, "Geçerli bir tutar girin."],
  ])("a refund %o is refused in order: %s", (f, error) => {
    const r = saleRefundArgs({
      isCash: true,
      isTip: false,
      note: "",
      pin: "",
      ...f,
    });
    expect(r).toEqual({ ok: false, error });
  });
});

function cashCommands(fail: () => boolean) {
  const adds: Parameters<CashCommands["cashMovementAdd"]>[0][] = [];
  const commands: CashCommands = {
    cashMovements: async () => [],
    expenseListDay: async () => [],
    cashMovementAdd: async (a) => {
      adds.push(a);
      if (fail()) throw new Error("bağlantı koptu");
    },
    cashMovementEdit: vi.fn(async () => {}),
    cashMovementDelete: vi.fn(async () => {}),
  };
  return { commands, adds };
}

describe("the cash movement's kept key", () => {
  it("a retry sends the same key, a changed amount or reason a new one, and a success ends it", async () => {
    let failing = true;
    const { commands, adds } = cashCommands(() => failing);
    const toast = vi.fn();
    const card = new CashCardState({ commands, toast, onchanged: () => {} });
    card.amount = 40;
    await card.add();
    await card.add();
    card.note = "not değişti";
    await card.add();
    card.amount = 45;
    await card.add();
    card.reason = "personel_avans";
    await card.add();
    failing = false;
    await card.add();
    card.amount = 45;
    await card.add();
    const keys = adds.map((a) => a.idemUid);
    expect(keys[1]).toBe(keys[0]);
    expect(keys[2]).toBe(keys[0]);
    expect(keys[3]).not.toBe(keys[2]);
    expect(keys[4]).not.toBe(keys[3]);
    expect(keys[5]).toBe(keys[4]);
    expect(keys[6]).not.toBe(keys[5]);
    expect(toast).toHaveBeenCalledWith("err", "Kaydedilemedi: bağlantı koptu");
    expect(toast).toHaveBeenCalledWith("ok", "Kasa çıkışı kaydedildi");
  });

  it("an edit sends the typed amount read as lira and needs a reason", async () => {
    const { commands } = cashCommands(() => false);
    const card = new CashCardState({
      commands,
      toast: () => {},
      onchanged: () => {},
    });
    card.openEdit("edit", {
      local_id: 9,
      kind: "paid_out",
      amount: 40,
      reason: "diger",
      note: null,
      staff_name: null,
    });
    card.edit!.amountText = "12,5";
    expect(card.canConfirm()).toBe(false);
    card.edit!.why = "  yanlış tutar ";
    await card.confirmEdit();
    expect(commands.cashMovementEdit).toHaveBeenCalledWith({
      localId: 9,
      kind: "paid_out",
      amount: 12.5,
      reason: "diger",
      note: "",
      editReason: "yanlış tutar",
    });
    expect(card.edit).toBeNull();
  });
});

describe("the shift close and handover", () => {
  function shiftCard(answers: Partial<ShiftCommands>) {
    const commands: ShiftCommands = {
      shiftCurrent: async () => shift({}),
      shiftList: async () => [],
      staffList: async () => [],
      shiftOpen: async () => {},
      shiftClose: async () => ({ over_short: 0 }),
      shiftXReport: vi.fn(),
      printShiftReport: async () => {},
      shiftHandover: async () => ({ opening_float: 0 }),
      ...answers,
    };
    const toast = vi.fn();
    const card = new ShiftCardState({
      commands,
      day: () => ({ id: 1, opening_float: 0 }),
      toast,
      onchanged: () => {},
    });
    return { card, toast };
  }

  it("a refusal for open bills, confirmed, is sent again forced and without a reason", async () => {
    const shiftClose = vi
      .fn()
      .mockRejectedValueOnce(
        new Error(
          "2 açık masa adisyonu var — vardiyayı kapatmadan önce kapatın (ya da bilinçli devret)",
        ),
      )
      .mockResolvedValueOnce({ over_short: -10 });
    const { card, toast } = shiftCard({ shiftClose });
    card.counted = 490;
    await card.close();
    expect(card.openTables).toContain("2 açık masa adisyonu var");
    await card.forceClose();
    expect(shiftClose.mock.calls[1][0]).toMatchObject({
      force: true,
      varianceReason: null,
      approverPin: null,
    });
    expect(toast).toHaveBeenCalledWith(
      "ok",
      expect.stringMatching(/^Vardiya kapatıldı\. Fark: -10,00/),
    );
  });

  it("a variance refusal during a handover repeats it with the reason and the same new PIN", async () => {
    const shiftHandover = vi
      .fn()
      .mockRejectedValueOnce(new Error("Kasa farkı 40,00 TL — gerekçe zorunlu"))
      .mockResolvedValueOnce({ opening_float: 540 });
    const { card } = shiftCard({ shiftHandover });
    card.counted = 540;
    card.askHandover();
    card.handover!.pin = " 2222 ";
    await card.confirmHandover();
    expect(card.variance?.repeats).toBe("handover");
    await card.submitVariance();
    expect(card.variance?.text).toBe("Kasa farkı gerekçesi zorunlu.");
    card.variance!.reason = " sayım hatası ";
    await card.submitVariance();
    expect(shiftHandover.mock.calls.map((c) => c[0])).toEqual([
      expect.objectContaining({ newStaffPin: "2222", varianceReason: null }),
      expect.objectContaining({
        newStaffPin: "2222",
        varianceReason: "sayım hatası",
        approverPin: null,
      }),
    ]);
    expect(card.variance).toBeNull();
  });
});
