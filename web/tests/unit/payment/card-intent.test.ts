// The card-intent steps on a plain host: taking over, opening, dropping and completing an intent.

import { describe, expect, it, vi } from "vitest";
import {
  completeIntent,
  dropIntent,
  openIntent,
  takeOver,
  type IntentHost,
} from "$lib/payment/card-intent";
import type { PaymentIntent } from "$lib/payment/intent";

function intent(...statuses: ("pending" | "confirmed")[]): PaymentIntent {
  return {
    uid: "pi-1",
    status: "pending",
    totalCents: 1000 * statuses.length,
    legs: statuses.map((status, i) => ({
      businessId: i + 1,
      businessName: `İşletme ${i + 1}`,
      shortCode: `I${i + 1}`,
      color: "#334455",
      amountCents: 1000,
      status,
    })),
  };
}

const host = (over: Partial<IntentHost> = {}): IntentHost => ({
  intent: null,
  intentBusy: false,
  later: true,
  ...over,
});

function commands() {
  return {
    paymentIntentConfirm: vi.fn(),
    paymentIntentUnconfirm: vi.fn(),
    paymentIntentCancel: vi.fn(async () => null),
    paymentIntentComplete: vi.fn(async () => null),
  };
}

describe("taking over and opening", () => {
  it.each([
    ["nothing found", null, false],
    ["an untouched intent", intent("pending", "pending"), false],
    ["a leg already charged", intent("confirmed", "pending"), true],
  ])("%s", (_, found, taken) => {
    const h = host();
    expect(takeOver(h, found)).toBe(taken);
    expect(h.intent).toBe(taken ? found : null);
    expect(h.later).toBe(!taken);
  });

  it.each([
    ["legs to wait for", intent("pending", "pending"), false],
    ["every leg already charged", intent("confirmed", "confirmed"), true],
  ])("an opened intent with %s", async (_, opened, goOn) => {
    const h = host();
    const fail = vi.fn();
    expect(await openIntent(h, async () => opened, fail)).toBe(goOn);
    expect(h.intent).toBe(opened);
    expect(h.later).toBe(false);
    expect(fail).not.toHaveBeenCalled();
  });

  it("a refused opening is told and the payment waits", async () => {
    const h = host();
    const fail = vi.fn();
    const refused = async (): Promise<PaymentIntent> => {
      throw "terminal yok";
    };
    expect(await openIntent(h, refused, fail)).toBe(false);
    expect(fail).toHaveBeenCalledWith(
      "Kart çekim akışı açılamadı: terminal yok",
    );
  });
});

describe("dropping and completing", () => {
  it.each([
    ["untouched, only untouched", intent("pending"), true, true],
    ["charged, only untouched", intent("confirmed"), true, false],
    ["charged, any", intent("confirmed"), false, true],
  ])("%s", (_, held, untouchedOnly, dropped) => {
    const c = commands();
    const h = host({ intent: held });
    dropIntent(h, c, untouchedOnly);
    expect(h.intent).toBe(dropped ? null : held);
    expect(c.paymentIntentCancel.mock.calls.length).toBe(dropped ? 1 : 0);
  });

  it("a cancel that fails is not told: the intent is gone from the screen", async () => {
    const c = commands();
    c.paymentIntentCancel.mockRejectedValueOnce("bağlantı yok");
    const h = host({ intent: intent("pending") });
    dropIntent(h, c, true);
    await Promise.resolve();
    expect(h.intent).toBeNull();
  });

  it("completes with what was paid; a failure is only logged", async () => {
    const c = commands();
    const log = vi.fn();
    const h = host({ intent: intent("confirmed") });
    c.paymentIntentComplete.mockRejectedValueOnce("bağlantı yok");
    await completeIntent(h, c, 41, log);
    expect(c.paymentIntentComplete).toHaveBeenCalledWith({
      uid: "pi-1",
      orderLocalId: 41,
    });
    expect(h.intent).toBeNull();
    expect(log).toHaveBeenCalledOnce();
    await completeIntent(h, c, 41, log);
    expect(c.paymentIntentComplete).toHaveBeenCalledOnce();
  });
});
