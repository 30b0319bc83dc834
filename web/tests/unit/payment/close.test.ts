// The close as it is sent: the credit-limit question per account, and the one command, single or in parts.

import { describe, expect, it, vi } from "vitest";
import {
  closedButUnprinted,
  overCreditLimit,
  sendClose,
} from "$lib/payment/close";
import { billPart, closeFields } from "../fixtures";

const request = {
  sessionId: 41,
  serviceCharge: 0,
  force: false,
  approverPin: null,
};

describe("the credit limit", () => {
  it("asks once per account with the parts on it summed", async () => {
    const arWouldExceedLimit = vi.fn(async () => false);
    const f = closeFields({
      split: true,
      parts: [
        billPart({ method: "account", accountId: 3, amount: 40 }),
        billPart({ method: "account", accountId: 3, amount: 20 }),
        billPart({ amount: 60 }),
      ],
    });
    expect(await overCreditLimit({ arWouldExceedLimit }, f)).toBe(false);
    expect(arWouldExceedLimit.mock.calls).toEqual([
      [{ accountId: 3, charge: 60 }],
    ]);
  });

  it.each([
    ["over", async () => true, true],
    ["within", async () => false, false],
    [
      "unknown (the check failed)",
      async (): Promise<boolean> => {
        throw "bağlantı yok";
      },
      false,
    ],
  ])("an account charge %s its limit", async (_, answer, over) => {
    const f = closeFields({ method: "account", accountId: 3 });
    expect(
      await overCreditLimit({ arWouldExceedLimit: vi.fn(answer) }, f),
    ).toBe(over);
  });
});

describe("the close command", () => {
  const commands = () => ({
    closeSession: vi.fn(async () => "tek"),
    closeSessionSplit: vi.fn(async () => "parçalı"),
  });

  it("a single meal-card payment sends its provider and no account", async () => {
    const c = commands();
    const f = closeFields({
      method: "meal_card",
      provider: "Ticket",
      accountId: 3,
    });
    expect(await sendClose(c, f, request)).toBe("tek");
    expect(c.closeSession).toHaveBeenCalledWith({
      ...request,
      paymentMethod: "meal_card",
      mealCardProvider: "Ticket",
      accountId: null,
    });
  });

  it("the parts go as the split close", async () => {
    const c = commands();
    const f = closeFields({ split: true, parts: [billPart({ amount: 120 })] });
    expect(await sendClose(c, f, request)).toBe("parçalı");
    expect(c.closeSession).not.toHaveBeenCalled();
    expect(c.closeSessionSplit).toHaveBeenCalledWith(
      expect.objectContaining({
        sessionId: 41,
        splits: [expect.objectContaining({ method: "nakit", amount: 120 })],
      }),
    );
  });

  it.each([
    [
      "POS_ERR:PRINT_FAILED:Hesap kapatıldı ancak yazıcı hatası: kağıt yok",
      true,
    ],
    ["Gün kapalı", false],
  ])("%s is a close whose slip failed: %s", (err, closed) => {
    expect(closedButUnprinted(err)).toBe(closed);
  });
});
