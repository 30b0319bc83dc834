import { describe, expect, it } from "vitest";
import {
  correctionArgs,
  drawerExpenses,
  movementReasonLabel,
  proposedFloat,
  reasonForKind,
  saleRefundArgs,
  showsDoublePayment,
} from "$lib/day/rules";
import { shift } from "./fixtures";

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
