import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { order, screenSetup as setup } from "./fixtures";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("voids and line edits", () => {
  it("asks for the manager's PIN when the engine wants approval, then sends it", async () => {
    const t = setup();
    await t.screen.open(10);
    t.screen.edits.openVoid(order(1));
    expect(t.screen.edits.voidDialog).toMatchObject({
      reason: "musteri_vazgecti",
      pin: "",
      showPin: false,
    });
    t.program.commands.voidOrder.mockRejectedValueOnce(
      "POS_ERR:MANAGER_APPROVAL_REQUIRED:yonetici onayi gerekli",
    );
    await t.screen.edits.confirmVoid();
    expect(t.screen.edits.voidDialog?.showPin).toBe(true);
    expect(t.toasts.at(-1)?.msg).toBe(
      "İptal edilemedi: yonetici onayi gerekli",
    );
    t.screen.edits.voidDialog!.pin = " 1234 ";
    t.screen.edits.voidDialog!.reason = "hazirlandi_zayi";
    await t.screen.edits.confirmVoid();
    expect(t.program.commands.voidOrder).toHaveBeenLastCalledWith({
      orderId: 1,
      reason: "hazirlandi_zayi",
      approverPin: "1234",
    });
    expect(t.screen.edits.voidDialog).toBeNull();
    expect(t.toasts.at(-1)?.msg).toBe("Sipariş iptal edildi");
  });

  it("lowers a line, and shows the engine's refusal as it comes", async () => {
    const t = setup();
    await t.screen.open(10);
    const o = order(1);
    await t.screen.edits.openLine(o, o.items[0]);
    expect(t.screen.edits.lineDialog).toMatchObject({
      newQty: 1,
      reason: "musteri_vazgecti",
      target: null,
      tab: "amend",
    });
    expect(t.program.commands.listTables).toHaveBeenCalledTimes(1);
    t.program.commands.amendOrderItem.mockRejectedValueOnce("adet degismedi");
    await t.screen.edits.confirmAmend();
    expect(t.toasts.at(-1)?.msg).toBe("Düzeltilemedi: adet degismedi");
    t.screen.edits.lineDialog!.newQty = 0;
    await t.screen.edits.confirmAmend();
    expect(t.program.commands.amendOrderItem).toHaveBeenLastCalledWith({
      orderId: 1,
      itemId: 10,
      newQty: 0,
      reason: "musteri_vazgecti",
    });
    expect(t.toasts.at(-1)?.msg).toBe("Kalem iptal edildi");
    expect(t.screen.edits.lineDialog).toBeNull();
  });

  it("moves one line to the chosen bill and reloads both lists", async () => {
    const t = setup();
    await t.screen.open(10);
    const o = order(1);
    await t.screen.edits.openLine(o, o.items[0]);
    await t.screen.edits.confirmMove();
    expect(t.program.commands.moveOrderItems).not.toHaveBeenCalled();
    t.screen.edits.lineDialog!.target = 22;
    await t.screen.edits.confirmMove();
    expect(t.program.commands.moveOrderItems).toHaveBeenCalledWith({
      fromOrderId: 1,
      itemIds: [10],
      targetSessionId: 22,
    });
    expect(t.program.commands.listTables).toHaveBeenCalledTimes(2);
    expect(t.toasts.at(-1)?.msg).toBe("Kalem taşındı");
  });
});
