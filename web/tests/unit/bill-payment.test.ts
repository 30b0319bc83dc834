import { describe, expect, it, vi } from "vitest";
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
  type BillPart,
  type CloseFields,
  type LiveItem,
} from "$lib/payment/bill";
import { BillPayment } from "$lib/payment/bill-payment.svelte";
import type {
  BillPaymentCommands,
  PaidSession,
} from "$lib/payment/bill-payment-deps";
import type { PaymentIntent } from "$lib/payment/intent";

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

const partOf = (over: Partial<BillPart>): BillPart => ({
  method: "nakit",
  amount: 0,
  provider: null,
  accountId: null,
  items: [],
  ...over,
});

const fields = (over: Partial<CloseFields>): CloseFields => ({
  split: false,
  pick: false,
  parts: [],
  method: "cash",
  provider: null,
  accountId: null,
  m: 100,
  ...over,
});

describe("the checks before a close", () => {
  it("scales item-pick parts of 180 to 198 once and stops with the message", () => {
    const parts = [
      partOf({ amount: 120, items: [{ item_local_id: 1, qty: 1 }] }),
      partOf({ amount: 60 }),
    ];
    const first = checkClose(
      fields({ split: true, pick: true, parts, m: 198 }),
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
        fields({ split: true, pick: true, parts: first.parts, m: 198 }),
      ),
    ).toEqual({ ok: true });
  });

  it.each([
    [
      "amount split off the remainder",
      fields({ split: true, parts: [partOf({ amount: 40 })] }),
      "Parçaların toplamı 100,00 ₺ olmalı (şu an 40,00 ₺).",
    ],
    [
      "meal card without provider",
      fields({ method: "meal_card" }),
      "Yemek kartı için sağlayıcı seçin.",
    ],
    [
      "account part without account",
      fields({
        split: true,
        parts: [partOf({ amount: 100, method: "account" })],
      }),
      "Cari (veresiye) için bir cari kart seçin veya oluşturun.",
    ],
  ])("%s", (_, f, error) =>
    expect(checkClose(f)).toEqual({ ok: false, error }),
  );

  it("sums the account parts per account and checks M for a single account sale", () => {
    const parts = [
      partOf({ method: "account", accountId: 3, amount: 20 }),
      partOf({ method: "account", accountId: 3, amount: 30.5 }),
      partOf({ method: "account", accountId: 4, amount: 10 }),
      partOf({ amount: 39.5 }),
    ];
    expect(accountCharges(fields({ split: true, parts }))).toEqual([
      { accountId: 3, charge: 50.5 },
      { accountId: 4, charge: 10 },
    ]);
    expect(
      accountCharges(fields({ method: "account", accountId: 9, m: 77 })),
    ).toEqual([{ accountId: 9, charge: 77 }]);
  });

  it.each([
    ["card", fields({ method: "card" }), 110],
    ["transfer is never split per business", fields({ method: "transfer" }), 0],
    [
      "card parts",
      fields({
        split: true,
        parts: [partOf({ method: "kart", amount: 30 }), partOf({ amount: 70 })],
      }),
      30,
    ],
  ])("card amount: %s", (_, f, want) => expect(cardTotal(f, 110)).toBe(want));
});

function session(over: Partial<PaidSession> = {}): PaidSession {
  return {
    local_id: 41,
    table_no: "5",
    table_label: null,
    subtotal: 200,
    remote_total: 0,
    online_paid: 0,
    payment_lock: false,
    orders: [
      {
        status: "served",
        items: [
          {
            local_id: 1,
            name_snapshot: "Köfte",
            qty: 2,
            line_total: 160,
            status: "ok",
          },
          {
            local_id: 2,
            name_snapshot: "Ayran",
            qty: 2,
            line_total: 40,
            status: "ok",
          },
        ],
      },
    ],
    ...over,
  };
}

function twoLegs(status = "pending"): PaymentIntent {
  return {
    uid: "pi-9",
    status: "pending",
    totalCents: 20000,
    legs: [1, 2].map((b) => ({
      businessId: b,
      businessName: b === 1 ? "Mutfak" : "Bar",
      shortCode: b === 1 ? "MT" : "BR",
      color: "#123456",
      amountCents: 10000,
      status,
    })),
  };
}

/** The program's side in memory; every call is logged by name with its arguments. */
function program(
  opts: {
    overLimit?: boolean;
    closeError?: string;
    multi?: boolean;
    prepaid?: number;
  } = {},
) {
  const calls: [string, unknown][] = [];
  const log =
    <R>(name: string, answer: (a: never) => R) =>
    async (a?: unknown) => {
      calls.push([name, a]);
      return answer(a as never);
    };
  let closeError = opts.closeError ?? null;
  // Opening the card charge again gives the bill's one intent, as the program does.
  let intent: PaymentIntent | null = null;
  const commands: BillPaymentCommands = {
    arListAccounts: log("arListAccounts", () => [
      { local_id: 3, name: "Ofis", balance: 0 },
    ]),
    arCreateAccount: log("arCreateAccount", () => ({
      local_id: 4,
      name: "Yeni",
      balance: 0,
    })),
    arWouldExceedLimit: log(
      "arWouldExceedLimit",
      () => opts.overLimit === true,
    ),
    sessionPaymentStatus: log("sessionPaymentStatus", () => ({
      prepaid: opts.prepaid ?? 0,
    })),
    setSessionTip: log("setSessionTip", () => null),
    closeSession: log("closeSession", () => {
      if (closeError) throw new Error(closeError);
      return { local_id: 41 };
    }),
    closeSessionSplit: log("closeSessionSplit", () => {
      if (closeError) throw new Error(closeError);
      return { local_id: 41 };
    }),
    openDrawer: log("openDrawer", () => null),
    paymentIntentActive: log("paymentIntentActive", () => null),
    paymentIntentOpenSession: log(
      "paymentIntentOpenSession",
      () => (intent ??= twoLegs()),
    ),
    paymentIntentConfirm: log(
      "paymentIntentConfirm",
      (a: { businessId: number }) => {
        intent = structuredClone(intent!);
        intent.legs.find((l) => l.businessId === a.businessId)!.status =
          "confirmed";
        return intent;
      },
    ),
    paymentIntentUnconfirm: log("paymentIntentUnconfirm", () => twoLegs()),
    paymentIntentCancel: log("paymentIntentCancel", () => null),
    paymentIntentComplete: log("paymentIntentComplete", () => null),
  };
  const toast = vi.fn();
  const onclosed = vi.fn();
  const pay = new BillPayment({
    commands,
    settings: () => ({ cash_rounding: 0, drawer_auto_open: true }),
    refreshSettings: async () => null,
    isMulti: () => opts.multi === true,
    toast,
    onclosed,
  });
  return {
    pay,
    calls,
    toast,
    onclosed,
    names: () =>
      calls
        .map(([n]) => n)
        .filter(
          (n) =>
            ![
              "arListAccounts",
              "sessionPaymentStatus",
              "paymentIntentActive",
            ].includes(n),
        ),
    failWith: (e: string | null) => (closeError = e),
  };
}

describe("closing the bill", () => {
  it("sets the tip, closes in cash, opens the drawer and reports", async () => {
    const p = program();
    await p.pay.open(session());
    p.pay.setCharge("percent", 10);
    p.pay.tipPercent = 10;
    await p.pay.close();
    expect(p.names()).toEqual(["setSessionTip", "closeSession", "openDrawer"]);
    expect(p.calls.find(([n]) => n === "setSessionTip")?.[1]).toEqual({
      sessionId: 41,
      tip: 22,
    });
    expect(p.calls.find(([n]) => n === "closeSession")?.[1]).toEqual({
      sessionId: 41,
      serviceCharge: 20,
      paymentMethod: "nakit",
      mealCardProvider: null,
      accountId: null,
      force: false,
      approverPin: null,
    });
    expect(p.toast).toHaveBeenCalledWith(
      "ok",
      "Masa 5 adisyonu kapatıldı, fiş basıldı",
    );
    expect(p.onclosed).toHaveBeenCalledTimes(1);
  });

  it("takes a close answered with a printer failure as closed and keeps the text on screen", async () => {
    const p = program({
      closeError: "Adisyon kapatildi ancak yazici hatasi: baglanti reddedildi",
    });
    await p.pay.open(session());
    await p.pay.close();
    expect(p.names()).toEqual(["setSessionTip", "closeSession", "openDrawer"]);
    expect(p.toast).toHaveBeenCalledWith(
      "err",
      expect.stringContaining("Kayıt alındı ancak fiş basılamadı"),
      { sticky: true },
    );
    expect(p.toast).not.toHaveBeenCalledWith("ok", expect.anything());
    expect(p.onclosed).toHaveBeenCalledTimes(1);
  });

  it("sends nothing under the QR lock without the box, and force with it", async () => {
    const p = program();
    await p.pay.open(session({ payment_lock: true }));
    await p.pay.close();
    expect(p.names()).toEqual([]);
    expect(p.pay.error).toContain("Müşteri şu anda QR'dan ödeme yapıyor.");
    p.pay.force = true;
    await p.pay.close();
    expect(p.calls.find(([n]) => n === "closeSession")?.[1]).toMatchObject({
      force: true,
    });
  });

  it("asks for a manager over the credit limit, sends the PIN, and brings the prompt back empty on a refusal", async () => {
    const p = program({
      overLimit: true,
      closeError: "POS_ERR:WRONG_PIN:PIN hatalı",
    });
    await p.pay.open(session());
    await p.pay.loadAccounts();
    p.pay.method = "account";
    expect(p.pay.accountId).toBe(3);
    await p.pay.close();
    expect(p.pay.creditPrompt).toBe(true);
    expect(p.names()).toEqual(["arWouldExceedLimit"]);
    p.pay.pin = " 1234 ";
    await p.pay.approveAndClose();
    expect(p.calls.find(([n]) => n === "closeSession")?.[1]).toMatchObject({
      paymentMethod: "account",
      accountId: 3,
      approverPin: "1234",
    });
    expect(p.pay.creditPrompt).toBe(true);
    expect(p.pay.approved).toBe(false);
    expect(p.pay.pin).toBe("");
  });

  it.each([
    ["the method", (pay: BillPayment) => (pay.method = "card")],
    ["the account", (pay: BillPayment) => (pay.accountId = 4)],
    ["the parts", (pay: BillPayment) => pay.setSplit(true)],
  ])("withdraws the credit-limit prompt when %s changes", async (_, change) => {
    const p = program({ overLimit: true });
    await p.pay.open(session());
    await p.pay.loadAccounts();
    p.pay.method = "account";
    await p.pay.close();
    p.pay.approved = true;
    expect(p.pay.creditPrompt).toBe(true);
    change(p.pay);
    expect(p.pay.creditPrompt).toBe(false);
    expect(p.pay.approved).toBe(false);
  });

  it("closes an item split with the parts' items and methods", async () => {
    const p = program();
    const s = session();
    await p.pay.open(s);
    p.pay.setSplit(true);
    p.pay.startPick();
    const [kofte, ayran] = p.pay.items;
    p.pay.tap(kofte);
    p.pay.tap(kofte);
    p.pay.activePart = 1;
    p.pay.tap(ayran);
    p.pay.tap(ayran);
    await p.pay.close();
    expect(p.calls.find(([n]) => n === "closeSessionSplit")?.[1]).toEqual({
      sessionId: 41,
      serviceCharge: 0,
      force: false,
      approverPin: null,
      splits: [
        {
          method: "nakit",
          amount: 160,
          meal_card_provider: null,
          items: [{ item_local_id: 1, qty: 2 }],
          account_id: null,
        },
        {
          method: "kart",
          amount: 40,
          meal_card_provider: null,
          items: [{ item_local_id: 2, qty: 2 }],
          account_id: null,
        },
      ],
    });
  });

  it("waits for the terminals of several businesses, and closes once every leg is confirmed", async () => {
    const p = program({ multi: true });
    await p.pay.open(session());
    p.pay.method = "card";
    await p.pay.close();
    expect(p.names()).toEqual(["paymentIntentOpenSession"]);
    expect(p.pay.intent?.uid).toBe("pi-9");
    await p.pay.confirmLeg(1);
    expect(p.names()).toEqual([
      "paymentIntentOpenSession",
      "paymentIntentConfirm",
    ]);
    expect(p.pay.intent?.legs.map((l) => l.status)).toEqual([
      "confirmed",
      "pending",
    ]);
    await p.pay.confirmLeg(2);
    expect(p.names()).toEqual([
      "paymentIntentOpenSession",
      "paymentIntentConfirm",
      "paymentIntentConfirm",
      "paymentIntentOpenSession",
      "setSessionTip",
      "closeSession",
      "paymentIntentComplete",
    ]);
    expect(p.calls.at(-1)?.[1]).toEqual({ uid: "pi-9", orderLocalId: 41 });
  });

  it("a transfer is recorded as card and never opens a card charge", async () => {
    const p = program({ multi: true });
    await p.pay.open(session());
    p.pay.method = "transfer";
    await p.pay.close();
    expect(p.names()).toEqual(["setSessionTip", "closeSession"]);
    expect(p.calls.find(([n]) => n === "closeSession")?.[1]).toMatchObject({
      paymentMethod: "kart",
    });
  });

  it("a failed close keeps the entries and reports it", async () => {
    const p = program({ closeError: "Gün kapalı" });
    await p.pay.open(session());
    p.pay.tipPercent = 5;
    await p.pay.close();
    expect(p.toast).toHaveBeenCalledWith("err", "Kapatma hatası: Gün kapalı");
    expect(p.pay.error).toBe("Gün kapalı");
    expect(p.pay.tipPercent).toBe(5);
    expect(p.onclosed).not.toHaveBeenCalled();
  });

  it("keeps the prepaid amount only for the bill still open, and resets on dismissal", async () => {
    const p = program({ prepaid: 30 });
    await p.pay.open(session());
    expect(p.pay.amounts.m).toBe(170);
    p.pay.setSplit(true);
    p.pay.tipPercent = 15;
    p.pay.dismiss();
    expect(p.pay.split).toBe(false);
    expect(p.pay.parts).toEqual([]);
    expect(p.pay.tipPercent).toBe(0);
  });
});
