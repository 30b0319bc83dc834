import { describe, expect, it } from "vitest";
import { actionSetup, last, status } from "./fixtures";

describe("the interim payment", () => {
  it("999 against 120 pays 120 with a warning and leaves for the map when closed", async () => {
    const t = actionSetup();
    await t.opened;
    await t.payment.open();
    t.commands.addSessionPayment.mockResolvedValueOnce(
      status({ remaining: 0, closed: true }),
    );
    t.payment.setAmount(999);
    await t.payment.pay();
    expect(t.toasts.map((x) => x.msg)).toContain(
      "Tutar kalanı aşıyor — 120,00 ₺ olarak sınırlandı.",
    );
    expect(t.commands.addSessionPayment).toHaveBeenCalledWith(
      expect.objectContaining({ method: "nakit", amount: 120, slipNo: null }),
    );
    expect(last(t)).toBe("Adisyon tamamen ödendi — kapatıldı.");
    expect(t.drafts.clear).toHaveBeenCalledWith(10);
    expect(t.leave).toHaveBeenCalled();
    expect(t.payment.shown).toBe(false);
  });

  it.each([
    ["0 does nothing", "nakit", 0, null, undefined],
    [
      "the account without a choice",
      "account",
      50,
      null,
      "Cari tahsilat için hesap seçin.",
    ],
  ] as const)("%s", async (_n, method, amount, account, toast) => {
    const t = actionSetup();
    await t.opened;
    await t.payment.open();
    t.payment.setMethod(method);
    t.payment.setAmount(amount);
    t.payment.setAccount(account);
    await t.payment.pay();
    expect(t.commands.addSessionPayment).not.toHaveBeenCalled();
    expect(t.commands.addSessionPaymentAccount).not.toHaveBeenCalled();
    expect(last(t)).toBe(toast);
  });

  it("a part paid shows the remaining amount, empties the field and reloads", async () => {
    const t = actionSetup();
    await t.opened;
    await t.payment.open();
    t.payment.setMethod("meal_card");
    t.payment.setAmount(30);
    t.payment.slipNo = " 778 ";
    await t.payment.pay();
    expect(t.commands.addSessionPayment).toHaveBeenCalledWith(
      expect.objectContaining({
        method: "meal_card",
        mealCardProvider: "multinet",
        slipNo: "778",
      }),
    );
    expect(last(t)).toBe("Ara tahsilat alındı. Kalan: 20,00 ₺");
    expect(t.payment.amount).toBeNull();
    expect(t.payment.slipNo).toBe("");
  });
});

describe("the interim payment's safety", () => {
  it("a card charge seen a moment ago asks first; the next press pays; a change asks again", async () => {
    const t = actionSetup();
    await t.opened;
    await t.payment.open();
    t.payment.setMethod("kart");
    t.payment.setAmount(50);
    t.commands.checkDuplicateCharge.mockResolvedValue(true);
    await t.payment.pay();
    expect(t.commands.checkDuplicateCharge).toHaveBeenCalledWith({
      sessionId: 10,
      method: "kart",
      amount: 50,
      windowSec: null,
    });
    expect(t.payment.duplicate).toBe(true);
    expect(t.commands.addSessionPayment).not.toHaveBeenCalled();
    t.payment.setAmount(40);
    expect(t.payment.duplicate).toBe(false);
    await t.payment.pay();
    expect(t.commands.addSessionPayment).not.toHaveBeenCalled();
    await t.payment.pay();
    expect(t.commands.addSessionPayment).toHaveBeenCalledTimes(1);
    expect(t.commands.checkDuplicateCharge).toHaveBeenCalledTimes(2);
  });

  it("keeps the id across failed retries and renews it when method, amount or account change", async () => {
    const t = actionSetup();
    await t.opened;
    await t.payment.open();
    const ids = () =>
      t.commands.addSessionPayment.mock.calls.map(
        (c) => (c as unknown as [{ idemUid: string }])[0].idemUid,
      );
    t.commands.addSessionPayment.mockRejectedValue("zaman aşımı");
    t.payment.setAmount(50);
    await t.payment.pay();
    await t.payment.pay();
    expect(last(t)).toBe("Ara tahsilat alınamadı: zaman aşımı");
    t.payment.setAmount(60);
    await t.payment.pay();
    t.payment.setMethod("kart");
    await t.payment.pay();
    t.payment.setAccount(4);
    await t.payment.pay();
    const [a, b, c, d, e] = ids();
    expect(a).toBe(b);
    expect(new Set([a, c, d, e]).size).toBe(4);
    // After a success the next payment is a new one.
    t.commands.addSessionPayment.mockResolvedValue(status({ remaining: 10 }));
    await t.payment.pay();
    await t.payment.pay();
    const [, , , , , f, g] = ids();
    expect(f).toBe(e);
    expect(g).not.toBe(f);
  });

  it.each([
    ["cash", "nakit"],
    ["account", "account"],
  ] as const)(
    "a %s payment that closed the bill but not its slip leaves for the map with a sticky note",
    async (_n, method) => {
      const t = actionSetup();
      await t.opened;
      await t.payment.open();
      t.payment.setMethod(method);
      t.payment.setAccount(method === "account" ? 4 : null);
      t.payment.setAmount(120);
      const failure =
        "Tahsilat kaydedildi, adisyon kapatıldı ancak yazıcı hatası: baglanti reddedildi";
      t.commands.addSessionPayment.mockRejectedValueOnce(failure);
      t.commands.addSessionPaymentAccount.mockRejectedValueOnce(failure);
      t.commands.sessionPaymentStatus.mockResolvedValueOnce(
        status({ remaining: 0, closed: true }),
      );
      await t.payment.pay();
      expect(
        t.toasts.some((x) => x.msg.startsWith("Ara tahsilat alınamadı")),
      ).toBe(false);
      expect(t.toasts.at(-1)).toMatchObject({ type: "err", sticky: true });
      expect(t.commands.sessionPaymentStatus).toHaveBeenCalledTimes(2);
      expect(t.payment.status?.closed).toBe(true);
      expect(t.payment.shown).toBe(false);
      expect(t.drafts.clear).toHaveBeenCalledWith(10);
      expect(t.leave).toHaveBeenCalled();
    },
  );

  it("an account over its limit asks for a PIN; an empty one drops the payment, a PIN repeats it", async () => {
    const t = actionSetup();
    await t.opened;
    await t.payment.open();
    t.payment.setMethod("account");
    t.payment.setAccount(4);
    t.payment.setAmount(50);
    t.commands.addSessionPaymentAccount.mockRejectedValueOnce(
      "POS_ERR:CREDIT_LIMIT_EXCEEDED:cari kredi limiti aşılıyor — yönetici PIN'i gerekli",
    );
    await t.payment.pay();
    expect(t.payment.creditPin).toBe("");
    expect(t.toasts).toHaveLength(0);
    t.payment.creditPin = "  ";
    await t.payment.approveCredit();
    expect(t.commands.addSessionPaymentAccount).toHaveBeenCalledTimes(1);
    expect(t.toasts).toHaveLength(0);

    t.commands.addSessionPaymentAccount.mockRejectedValueOnce(
      "POS_ERR:CREDIT_LIMIT_EXCEEDED:cari kredi limiti aşılıyor — yönetici PIN'i gerekli",
    );
    await t.payment.pay();
    t.payment.creditPin = "2468";
    await t.payment.approveCredit();
    expect(t.commands.addSessionPaymentAccount).toHaveBeenLastCalledWith({
      sessionId: 10,
      amount: 50,
      accountId: 4,
      note: null,
      approverPin: "2468",
    });
    expect(last(t)).toBe("Cari hesaba yazıldı. Kalan: 20,00 ₺");
  });

  it("opening shows the failed account list apart from an empty one", async () => {
    const t = actionSetup();
    await t.opened;
    t.commands.arListAccounts.mockRejectedValueOnce("baglanti yok");
    t.commands.sessionPaymentStatus.mockRejectedValueOnce("yok");
    await t.payment.open();
    expect(t.payment.accountsFailed).toBe(true);
    expect(t.payment.accounts).toEqual([]);
    expect(t.payment.status).toBeNull();
  });
});
