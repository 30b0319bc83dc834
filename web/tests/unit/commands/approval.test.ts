import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { program } from "../fixtures";

let api: typeof import("$lib/commands/api");

beforeEach(async () => {
  vi.resetModules();
  api = await import("$lib/commands/api");
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("withApproval", () => {
  it("repeats a refused call with the same arguments and the manager's PIN", async () => {
    const { withApproval } = await import("$lib/commands/approval");
    const calls = program({
      pos_void_order: (a: { approverPin: string | null }) =>
        a.approverPin === "4321"
          ? { ok: true }
          : Promise.reject(
              "POS_ERR:MANAGER_APPROVAL_REQUIRED:bu işlem için yönetici onayı gerekli",
            ),
    });
    const asked: unknown[] = [];
    const result = await withApproval(
      (approverPin) =>
        api.pos.voidOrder({ orderId: 9, reason: "yanlis_giris", approverPin }),
      async (failure) => {
        asked.push(failure);
        return "4321";
      },
    );
    expect(result).toEqual({ ok: true });
    expect(asked).toHaveLength(1);
    expect(calls.map((c) => c.args)).toEqual([
      { orderId: 9, reason: "yanlis_giris", approverPin: null },
      { orderId: 9, reason: "yanlis_giris", approverPin: "4321" },
    ]);
  });

  it.each([
    [
      "a failure that needs no approval",
      "POS_ERR:WRONG_PIN:PIN hatalı",
      "1234",
      1,
    ],
    [
      "a cancelled PIN prompt",
      "POS_ERR:COMP_LIMIT_EXCEEDED:limit aşıldı",
      null,
      1,
    ],
  ])(
    "passes on %s without a second call",
    async (_name, failure, pin, callCount) => {
      const { withApproval } = await import("$lib/commands/approval");
      const calls = program({ pos_void_order: () => Promise.reject(failure) });
      await expect(
        withApproval(
          (approverPin) =>
            api.pos.voidOrder({ orderId: 1, reason: "diger", approverPin }),
          async () => pin,
        ),
      ).rejects.toBe(failure);
      expect(calls).toHaveLength(callCount);
    },
  );

  it("passes on the failure of the repeated call", async () => {
    const { withApproval } = await import("$lib/commands/approval");
    program({
      pos_void_order: (a: { approverPin: string | null }) =>
        Promise.reject(
          a.approverPin
            ? "POS_ERR:WRONG_PIN:yönetici PIN'i hatalı"
            : "POS_ERR:MANAGER_APPROVAL_REQUIRED:x",
        ),
    });
    await expect(
      withApproval(
        (approverPin) =>
          api.pos.voidOrder({ orderId: 1, reason: "diger", approverPin }),
        async () => "0000",
      ),
    ).rejects.toBe("POS_ERR:WRONG_PIN:yönetici PIN'i hatalı");
  });
});
