// Closing a bill through the payment's state against fake commands: single and split closes, the card intent,
// the account and the failures.

import { describe, expect, it, vi } from "vitest";
import { BillPayment } from "$lib/payment/bill-payment.svelte";
import type {
  BillPaymentCommands,
  PaidSession,
} from "$lib/payment/bill-payment-deps";
import type { PaymentIntent } from "$lib/payment/intent";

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
    await p.pay.accounts.load();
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
    ["the parts", (pay: BillPayment) => pay.parts.turn(true)],
  ])("withdraws the credit-limit prompt when %s changes", async (_, change) => {
    const p = program({ overLimit: true });
    await p.pay.open(session());
    await p.pay.accounts.load();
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
    p.pay.parts.turn(true);
    p.pay.parts.startPick();
    const [kofte, ayran] = p.pay.items;
    p.pay.parts.tap(kofte);
    p.pay.parts.tap(kofte);
    p.pay.parts.active = 1;
    p.pay.parts.tap(ayran);
    p.pay.parts.tap(ayran);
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
    expect(p.pay.card.intent?.uid).toBe("pi-9");
    await p.pay.card.confirmLeg(1);
    expect(p.names()).toEqual([
      "paymentIntentOpenSession",
      "paymentIntentConfirm",
    ]);
    expect(p.pay.card.intent?.legs.map((l) => l.status)).toEqual([
      "confirmed",
      "pending",
    ]);
    await p.pay.card.confirmLeg(2);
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
    p.pay.parts.turn(true);
    p.pay.tipPercent = 15;
    p.pay.dismiss();
    expect(p.pay.parts.on).toBe(false);
    expect(p.pay.parts.list).toEqual([]);
    expect(p.pay.tipPercent).toBe(0);
  });
});
