import { describe, expect, it, vi } from "vitest";
import {
  ADDED_TEXT,
  LoyaltyState,
  rewardItemName,
  type LoyaltyCommands,
  type LoyaltyResult,
} from "$lib/payment/loyalty.svelte";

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
