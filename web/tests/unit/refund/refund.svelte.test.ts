import { describe, expect, it, vi } from "vitest";
import {
  RefundDialogState,
  type RefundCommands,
} from "$lib/refund/refund.svelte";
import { order } from "./fixtures";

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
