// The bill's payment rules: its amounts, the split and the checks before a close.

import { describe, expect, it } from "vitest";
import {
  accountCharges,
  billAmounts,
  cardTotal,
  checkClose,
  equalParts,
  pickParts,
  sentMethod,
  splitStatus,
  sumParts,
  tapItem,
  type AmountInput,
  type BillMethod,
  type LiveItem,
} from "$lib/payment/bill";
import { billPart, closeFields } from "../fixtures";

const base: AmountInput = {
  subtotal: 200,
  remoteTotal: 0,
  onlinePaid: 0,
  prepaid: 0,
  chargeType: "amount",
  chargeValue: 0,
  tipPercent: 0,
  customTip: null,
  method: "cash",
  rounding: 0,
};

describe("the bill's amounts", () => {
  it.each([
    [
      "%10 service",
      { chargeType: "percent", chargeValue: 10 },
      { sc: 20, k: 220, m: 220, a: 220 },
    ],
    [
      "QR and interim payments",
      { chargeType: "percent", chargeValue: 10, onlinePaid: 50, prepaid: 30 },
      { sc: 20, k: 220, q: 50, p: 30, m: 140 },
    ],
    [
      "%10 tip on K",
      {
        chargeType: "percent",
        chargeValue: 10,
        onlinePaid: 50,
        prepaid: 30,
        tipPercent: 10,
      },
      { tip: 22, a: 162, cd: 162 },
    ],
    ["online above the total", { onlinePaid: 500 }, { q: 200, m: 0 }],
    ["negative prepaid counts as none", { prepaid: -5 }, { p: 0, m: 200 }],
    [
      "custom tip, never negative",
      { tipPercent: null, customTip: -3 },
      { tip: 0, a: 200 },
    ],
    [
      "custom tip",
      { tipPercent: null, customTip: 7.5 },
      { tip: 7.5, a: 207.5 },
    ],
    ["web orders join the total", { remoteTotal: 35 }, { k: 235 }],
    ["service in lira", { chargeValue: 12.345 }, { sc: 12.35, k: 212.35 }],
  ] as const)("%s", (_, over, want) => {
    expect(billAmounts({ ...base, ...over } as AmountInput)).toMatchObject(
      want,
    );
  });

  it("rounds the cash of 140.30 to 140.50 plus the tip and names the recorded amount", () => {
    const am = billAmounts({
      ...base,
      subtotal: 140.3,
      rounding: 0.5,
      tipPercent: 10,
    });
    expect(am.tip).toBe(14.03);
    expect(am.a).toBe(154.33);
    expect(am.cd).toBe(154.53);
    expect(am.roundingNote).toBe(
      "Nakit yuvarlama (0,50 ₺) uygulandı — kayıtlı tutar 154,33 ₺.",
    );
  });

  it.each<[BillMethod, number]>([
    ["card", 140.3],
    ["cash", 140.5],
  ])("rounding applies to cash only (%s)", (method, cd) => {
    const am = billAmounts({ ...base, subtotal: 140.3, rounding: 0.5, method });
    expect(am.cd).toBe(cd);
    expect(am.roundingNote !== null).toBe(method === "cash");
  });

  it.each<[BillMethod, string]>([
    ["cash", "nakit"],
    ["card", "kart"],
    ["transfer", "kart"],
    ["meal_card", "meal_card"],
    ["account", "account"],
  ])("%s is sent as %s", (m, sent) => expect(sentMethod(m)).toBe(sent));
});

const item = (local_id: number, qty: number, line_total: number): LiveItem => ({
  local_id,
  name_snapshot: `Kalem ${local_id}`,
  qty,
  line_total,
});

describe("the split", () => {
  it.each([
    [100, 3, [33.33, 33.33, 33.34]],
    [100, 2, [50, 50]],
    [10, 4, [2.5, 2.5, 2.5, 2.5]],
    [0.05, 3, [0.02, 0.02, 0.01]],
  ])("%s in %s parts", (m, n, amounts) => {
    const parts = equalParts(m, n);
    expect(parts.map((p) => p.amount)).toEqual(amounts);
    expect(parts.every((p) => p.method === "nakit")).toBe(true);
    expect(sumParts(parts)).toBe(m);
  });

  it("an item of two units tapped three times goes 1, 2, then leaves the part", () => {
    const tea = item(7, 2, 30);
    const items = [tea, item(8, 1, 50)];
    let parts = pickParts();
    const seen: (number | undefined)[] = [];
    for (let i = 0; i < 3; i++) {
      parts = tapItem(parts, 0, tea, items);
      seen.push(parts[0].items.find((x) => x.item_local_id === 7)?.qty);
    }
    expect(seen).toEqual([1, 2, undefined]);
    expect(parts[0].amount).toBe(0);
  });

  it("a tap finds no room when the other parts hold the item", () => {
    const tea = item(7, 2, 30);
    let parts = pickParts();
    parts = tapItem(parts, 0, tea, [tea]);
    parts = tapItem(parts, 1, tea, [tea]);
    expect(parts.map((p) => p.amount)).toEqual([15, 15]);
    const after = tapItem(parts, 1, tea, [tea]);
    // The second part's one unit is all the room it has: the next tap takes it out.
    expect(after[1].items).toEqual([]);
    const full = tapItem(pickParts(), 0, tea, [tea]);
    const both = tapItem(full, 0, tea, [tea]);
    expect(tapItem(both, 1, tea, [tea])).toEqual(both);
  });

  it.each([
    [[50, 50], 100, "Dengeli"],
    [[50, 40], 100, "Kalan: 10,00 ₺"],
    [[60, 50], 100, "Fazla: 10,00 ₺"],
    [[33.33, 33.33, 33.34], 100, "Dengeli"],
  ])("status of %j against %s", (amounts, m, text) => {
    const parts = amounts.map((amount) => ({ ...pickParts()[0], amount }));
    expect(splitStatus(parts, m)).toBe(text);
  });
});

describe("the checks before a close", () => {
  it("scales item-pick parts of 180 to 198 once and stops with the message", () => {
    const parts = [
      billPart({ amount: 120, items: [{ item_local_id: 1, qty: 1 }] }),
      billPart({ amount: 60 }),
    ];
    const first = checkClose(
      closeFields({ split: true, pick: true, parts, m: 198 }),
    );
    expect(first).toEqual({
      ok: false,
      parts: [
        expect.objectContaining({ amount: 132 }),
        expect.objectContaining({ amount: 66 }),
      ],
      error:
        "Tutarlar kalan hesaba (198,00 ₺) göre güncellendi — kontrol edip tekrar Kapat'a basın.",
    });
    if (first.ok || !first.parts) throw new Error("scaled");
    expect(
      checkClose(
        closeFields({ split: true, pick: true, parts: first.parts, m: 198 }),
      ),
    ).toEqual({ ok: true });
  });

  it.each([
    [
      "amount split off the remainder",
      closeFields({ split: true, parts: [billPart({ amount: 40 })] }),
      "Parçaların toplamı 100,00 ₺ olmalı (şu an 40,00 ₺).",
    ],
    [
      "meal card without provider",
      closeFields({ method: "meal_card" }),
      "Yemek kartı için sağlayıcı seçin.",
    ],
    [
      "account part without account",
      closeFields({
        split: true,
        parts: [billPart({ amount: 100, method: "account" })],
      }),
      "Cari (veresiye) için bir cari kart seçin veya oluşturun.",
    ],
  ])("%s", (_, f, error) =>
    expect(checkClose(f)).toEqual({ ok: false, error }),
  );

  it("sums the account parts per account and checks M for a single account sale", () => {
    const parts = [
      billPart({ method: "account", accountId: 3, amount: 20 }),
      billPart({ method: "account", accountId: 3, amount: 30.5 }),
      billPart({ method: "account", accountId: 4, amount: 10 }),
      billPart({ amount: 39.5 }),
    ];
    expect(accountCharges(closeFields({ split: true, parts }))).toEqual([
      { accountId: 3, charge: 50.5 },
      { accountId: 4, charge: 10 },
    ]);
    expect(
      accountCharges(closeFields({ method: "account", accountId: 9, m: 77 })),
    ).toEqual([{ accountId: 9, charge: 77 }]);
  });

  it.each([
    ["card", closeFields({ method: "card" }), 110],
    [
      "transfer is never split per business",
      closeFields({ method: "transfer" }),
      0,
    ],
    [
      "card parts",
      closeFields({
        split: true,
        parts: [
          billPart({ method: "kart", amount: 30 }),
          billPart({ amount: 70 }),
        ],
      }),
      30,
    ],
  ])("card amount: %s", (_, f, want) => expect(cardTotal(f, 110)).toBe(want));
});
