// The card charge a screen holds: the last confirmed leg lets the payment go on, "Sonra" hides the dialog, and a
// cancel is told as a notice.

import { describe, expect, it, vi } from "vitest";
import { INTENT_CANCELLED, type PaymentIntent } from "$lib/payment/intent";
import { CardCharge } from "$lib/payment/card-charge.svelte";

function twoLegs(): PaymentIntent {
  return {
    uid: "pi-2",
    status: "pending",
    totalCents: 2000,
    legs: [1, 2].map((businessId) => ({
      businessId,
      businessName: `İşletme ${businessId}`,
      shortCode: `I${businessId}`,
      color: "#334455",
      amountCents: 1000,
      status: "pending",
    })),
  };
}

function charge() {
  let held = twoLegs();
  const confirm = async ({ businessId }: { businessId: number }) => {
    held = structuredClone(held);
    held.legs.find((l) => l.businessId === businessId)!.status = "confirmed";
    return held;
  };
  const commands = {
    paymentIntentConfirm: vi.fn(confirm),
    paymentIntentUnconfirm: vi.fn(async () => held),
    paymentIntentCancel: vi.fn(async () => null),
    paymentIntentComplete: vi.fn(async () => null),
  };
  const hooks = { fail: vi.fn(), notice: vi.fn(), done: vi.fn(async () => {}) };
  const card = new CardCharge(commands, hooks);
  card.intent = held;
  return { card, commands, hooks };
}

describe("the card charge", () => {
  it("goes on with the payment once, when the last leg is confirmed", async () => {
    const { card, hooks } = charge();
    await card.confirmLeg(1);
    expect(hooks.done).not.toHaveBeenCalled();
    await card.confirmLeg(2);
    expect(hooks.done).toHaveBeenCalledOnce();
  });

  it("'Sonra' hides the dialog's intent but keeps it", () => {
    const { card } = charge();
    card.later = true;
    expect(card.shown).toBeNull();
    expect(card.intent?.uid).toBe("pi-2");
  });

  it("a cancel forgets the intent with its notice; a refusal keeps it and is told", async () => {
    const { card, commands, hooks } = charge();
    commands.paymentIntentCancel.mockRejectedValueOnce("terminal meşgul");
    await card.cancel();
    expect(hooks.fail).toHaveBeenCalledWith("terminal meşgul");
    expect(card.intent).not.toBeNull();
    await card.cancel();
    expect(hooks.notice).toHaveBeenCalledWith(INTENT_CANCELLED);
    expect(card.intent).toBeNull();
  });
});
