import { describe, expect, it, vi } from "vitest";
import {
  ADDED_TEXT,
  LoyaltyState,
  rewardItemName,
  type LoyaltyCommands,
  type LoyaltyResult,
} from "$lib/payment/loyalty.svelte";
import {
  chosenTotal,
  lineAmount,
  mayConfirm,
  presetMethod,
  refundable,
  refundInput,
  stepQty,
  type RefundForm,
  type RefundOrder,
} from "$lib/refund/refund";
import {
  RefundDialogState,
  type RefundCommands,
} from "$lib/refund/refund.svelte";

function order(over: Partial<RefundOrder> = {}): RefundOrder {
  return {
    local_id: 12,
    local_order_ref: "POS-0012",
    subtotal: 150,
    discount_applied: 15,
    total: 135,
    refunded_total: 0,
    items: [
      {
        local_id: 1,
        name_snapshot: "Pide",
        qty: 2,
        line_total: 100,
        menu_item_id: 9,
      },
      {
        local_id: 2,
        name_snapshot: "Çay",
        qty: 5,
        line_total: 50,
        menu_item_id: null,
      },
    ],
    ...over,
  };
}

const form = (over: Partial<RefundForm> = {}): RefundForm => ({
  full: false,
  chosen: {},
  method: "nakit",
  provider: "multinet",
  goods: "none",
  reason: "müşteri şikayeti",
  pin: "",
  ...over,
});

describe("the refund's amounts", () => {
  it.each([
    ["one of two units of a 100.00 line at 10 % discount", order(), 0, 1, 45],
    ["both units", order(), 0, 2, 90],
    ["no discount", order({ discount_applied: 0 }), 0, 1, 50],
    [
      "a discount above the subtotal is clamped",
      order({ discount_applied: 400 }),
      0,
      1,
      0,
    ],
    ["no subtotal, no discount ratio", order({ subtotal: 0 }), 0, 1, 50],
    ["nothing chosen", order(), 0, 0, 0],
  ])("%s", (_, o, line, qty, want) =>
    expect(lineAmount(o, o.items[line], qty)).toBe(want),
  );

  it("adds the chosen lines one by one", () => {
    expect(chosenTotal(order(), { 1: 1, 2: 3 })).toBe(72);
  });

  it.each([
    ["the remainder exactly", 90, { 1: 1 }, true],
    ["within half a kuruş", 90.004, { 1: 1 }, true],
    ["a kuruş above the remainder", 90.01, { 1: 1 }, false],
    ["nothing chosen", 135, {}, false],
  ])("allows %s", (_, refunded, chosen, ok) => {
    const o = order({ refunded_total: refunded });
    expect(mayConfirm(o, form({ chosen }), false, false)).toBe(ok);
  });

  it.each([
    ["a blank reason", form({ full: true, reason: "  " }), false, false],
    ["a running refund", form({ full: true }), true, false],
    ["a closed day", form({ full: true }), false, true],
  ])("refuses %s", (_, f, running, closed) => {
    expect(mayConfirm(order(), f, running, closed)).toBe(false);
  });

  it.each([
    ["kart", "kart"],
    ["meal_card", "meal_card"],
    ["account", "account"],
    ["nakit", "nakit"],
    ["mixed", "nakit"],
    [null, "nakit"],
  ])("an order paid by %s presets %s", (paid, method) =>
    expect(presetMethod(paid)).toBe(method),
  );

  it("keeps a chosen quantity within 0 and the line's quantity", () => {
    const l = order().items[0];
    expect([stepQty(l, 0, -1), stepQty(l, 1, 1), stepQty(l, 2, 1)]).toEqual([
      0, 2, 2,
    ]);
  });

  it("sends the chosen lines, the goods and a trimmed PIN", () => {
    expect(
      refundInput(
        order(),
        form({
          chosen: { 1: 1, 2: 0 },
          method: "meal_card",
          goods: "restock",
          pin: " 77 ",
          reason: " bozuk ",
        }),
      ),
    ).toEqual({
      order_local_id: 12,
      method: "meal_card",
      provider: "multinet",
      reason: "bozuk",
      full: false,
      lines: [{ name: "Pide", qty: 1, amount: 45, menu_item_id: 9 }],
      stock_disposition: "restock",
      approver_pin: "77",
    });
    expect(refundInput(order(), form({ full: true }))).toMatchObject({
      full: true,
      lines: [],
      provider: null,
      stock_disposition: null,
      approver_pin: null,
    });
    expect(refundable(order({ refunded_total: 100 }))).toBe(35);
  });
});

function refundProgram(
  opts: {
    capVoid?: boolean;
    busy?: number | null;
    fail?: string;
    landsAnyway?: boolean;
  } = {},
) {
  let refunded = 0;
  const commands: RefundCommands = {
    getOrder: vi.fn(async () => order({ refunded_total: refunded })),
    refundOrder: vi.fn(async ({ input }) => {
      const amount = input.full ? 135 - refunded : 45;
      if (opts.landsAnyway) refunded += amount;
      if (opts.fail) throw new Error(opts.fail);
      refunded += amount;
      return { amount, remaining_after: 135 - refunded };
    }),
  };
  const toast = vi.fn();
  const ondone = vi.fn();
  const state = new RefundDialogState({
    commands,
    capVoid: () => opts.capVoid !== false,
    hostBusy: () => opts.busy ?? null,
    dayLoaded: () => true,
    dayClosed: () => false,
    loadDay: async () => null,
    toast,
    ondone,
  });
  return { state, commands, toast, ondone };
}

describe("the refund dialog", () => {
  it.each([
    ["the void capability is off", { capVoid: false }],
    ["the host is busy with an order", { busy: 12 }],
  ])("does not open while %s", async (_, opts) => {
    const p = refundProgram(opts);
    await p.state.open(12, "kart");
    expect(p.state.isOpen).toBe(false);
    expect(p.commands.getOrder).not.toHaveBeenCalled();
  });

  it("refunds once, reports the new remainder and calls the host back", async () => {
    const p = refundProgram();
    await p.state.open(12, "account");
    expect(p.state.form.method).toBe("account");
    expect(p.state.title).toBe("POS-0012 — İade");
    p.state.form.full = false;
    p.state.step(p.state.order!.items[0], 1);
    p.state.form.reason = "yanlış ürün";
    await p.state.confirm();
    expect(p.commands.refundOrder).toHaveBeenCalledTimes(1);
    expect(p.toast).toHaveBeenCalledWith(
      "ok",
      "İade işlendi: 45,00 ₺. Kalan: 90,00 ₺",
    );
    expect(p.ondone).toHaveBeenCalledTimes(1);
    expect(p.state.isOpen).toBe(false);
  });

  it("a refund recorded despite a failing answer is reported as done, not offered again", async () => {
    const p = refundProgram({ fail: "IPC zaman aşımı", landsAnyway: true });
    await p.state.open(12, null);
    p.state.form.reason = "iade";
    await p.state.confirm();
    expect(p.toast).toHaveBeenCalledWith(
      "ok",
      "İade işlendi: 135,00 ₺. Kalan: 0,00 ₺",
    );
    expect(p.state.isOpen).toBe(false);
    expect(p.ondone).toHaveBeenCalledTimes(1);
  });

  it("asks for the manager's PIN after an approval refusal and keeps the form", async () => {
    const p = refundProgram({
      fail: "POS_ERR:MANAGER_APPROVAL_REQUIRED:bu işlem için yönetici onayı gerekli",
    });
    await p.state.open(12, null);
    p.state.form.reason = "iade";
    await p.state.confirm();
    expect(p.state.showPin).toBe(true);
    expect(p.state.isOpen).toBe(true);
    expect(p.state.form.reason).toBe("iade");
    expect(p.toast).toHaveBeenCalledWith(
      "err",
      expect.stringMatching(/^İade işlenemedi: /),
    );
    expect(p.ondone).not.toHaveBeenCalled();
  });

  it("closes and reports when the order cannot be read", async () => {
    const p = refundProgram();
    vi.mocked(p.commands.getOrder).mockRejectedValueOnce(
      new Error("Sipariş bulunamadı"),
    );
    await p.state.open(12, null);
    expect(p.state.isOpen).toBe(false);
    expect(p.toast).toHaveBeenCalledWith(
      "err",
      "Sipariş yüklenemedi: Sipariş bulunamadı",
    );
  });
});

const card = (over = {}) => ({
  stamp_count: 3,
  target_stamps: 10,
  total_rewards: 0,
  available_rewards: 0,
  reward_earned: false,
  ...over,
});

function loyaltyProgram(stamp: LoyaltyResult[] = []) {
  const commands: LoyaltyCommands = {
    loyaltyLookup: vi.fn(async () => ({
      ok: true,
      card: card(),
      cached: true,
      cached_at: "2026-12-16 10:00",
    })),
    loyaltyStamp: vi.fn(
      async () => stamp.shift() ?? { ok: true, card: card({ stamp_count: 4 }) },
    ),
    loyaltyRedeem: vi.fn(async () => ({
      ok: true,
      redeemed: true,
      reward: "Bedava Kahve",
      reward_item_id: 31,
      available_rewards: 0,
    })),
    quickItemAdd: vi.fn(async () => null),
  };
  const onadded = vi.fn();
  const state = new LoyaltyState({
    commands,
    sessionId: () => 41,
    staffName: () => "Ayşe",
    onadded,
  });
  state.phone = " 0532 111 22 33 ";
  return { state, commands, onadded };
}

describe("the stamp card", () => {
  it("needs ten digits before it asks", async () => {
    const p = loyaltyProgram();
    p.state.phone = "0532 111";
    await p.state.lookup();
    expect(p.commands.loyaltyLookup).not.toHaveBeenCalled();
  });

  it("looks up without stamping and stamps with the cashier's name", async () => {
    const p = loyaltyProgram();
    await p.state.lookup();
    expect(p.commands.loyaltyLookup).toHaveBeenCalledWith({
      phone: "0532 111 22 33",
    });
    expect(p.state.lookedUp).toBe(true);
    await p.state.stamp();
    expect(p.commands.loyaltyStamp).toHaveBeenCalledWith({
      phone: "0532 111 22 33",
      force: false,
      posStaffName: "Ayşe",
    });
    expect(p.state.lookedUp).toBe(false);
  });

  it("stamps again with force after a throttled stamp, and offers no reward for a queued one", async () => {
    const p = loyaltyProgram([
      { ok: true, throttled: true, card: card() },
      { ok: true, queued: true, card: card({ available_rewards: 2 }) },
    ]);
    await p.state.stamp();
    expect(p.state.result?.throttled).toBe(true);
    await p.state.stamp(true);
    expect(vi.mocked(p.commands.loyaltyStamp).mock.calls[1][0]).toMatchObject({
      force: true,
    });
    expect(p.state.rewards).toBe(0);
  });

  it("redeems under one id until it succeeds, then puts the reward on the bill at no charge", async () => {
    const p = loyaltyProgram([
      {
        ok: true,
        card: card({ available_rewards: 1 }),
        reward: "Bedava Kahve",
      },
    ]);
    await p.state.stamp();
    expect(p.state.rewards).toBe(1);
    vi.mocked(p.commands.loyaltyRedeem).mockRejectedValueOnce(
      new Error("Sadakat sunucusuna ulaşılamadı: zaman aşımı"),
    );
    await p.state.redeem();
    expect(p.state.error).toBe("Sadakat sunucusuna ulaşılamadı: zaman aşımı");
    await p.state.redeem();
    const ids = vi
      .mocked(p.commands.loyaltyRedeem)
      .mock.calls.map(([a]) => a.clientRedemptionId);
    expect(ids[0]).toBe(ids[1]);
    expect(p.commands.quickItemAdd).toHaveBeenCalledWith({
      sessionId: 41,
      name: "Sadakat Ödülü — Bedava Kahve",
      unitPrice: 0,
      qty: 1,
      menuItemId: 31,
      approverPin: null,
    });
    expect(p.state.notice).toBe(ADDED_TEXT);
    expect(p.state.rewards).toBe(0);
    expect(p.onadded).toHaveBeenCalledTimes(1);
  });

  it("shows a reward that could not go onto the bill and adds the same line again", async () => {
    const p = loyaltyProgram([
      { ok: true, card: card({ available_rewards: 1 }) },
    ]);
    await p.state.stamp();
    vi.mocked(p.commands.quickItemAdd).mockRejectedValueOnce(
      new Error("Adisyon kapalı"),
    );
    await p.state.redeem();
    expect(p.state.addFailed).toBe(
      "Sadakat ödülü kullanıldı ancak adisyona eklenemedi: Adisyon kapalı",
    );
    expect(p.state.notice).toBeNull();
    await p.state.retryAdd();
    const adds = vi.mocked(p.commands.quickItemAdd).mock.calls.map(([a]) => a);
    expect(adds).toHaveLength(2);
    expect(adds[1]).toEqual(adds[0]);
    expect(p.commands.loyaltyRedeem).toHaveBeenCalledTimes(1);
    expect(p.state.notice).toBe(ADDED_TEXT);
  });

  it("a refused redemption shows its text or the default", async () => {
    const p = loyaltyProgram([
      { ok: true, card: card({ available_rewards: 1 }) },
    ]);
    await p.state.stamp();
    vi.mocked(p.commands.loyaltyRedeem).mockResolvedValueOnce({ ok: false });
    await p.state.redeem();
    expect(p.state.error).toBe("Ödül kullanılamadı.");
    expect(p.commands.quickItemAdd).not.toHaveBeenCalled();
  });

  it("cuts the reward's name to 120 characters", () => {
    expect(rewardItemName(null)).toBe("Sadakat Ödülü");
    expect(Array.from(rewardItemName("ç".repeat(200)))).toHaveLength(120);
  });
});
