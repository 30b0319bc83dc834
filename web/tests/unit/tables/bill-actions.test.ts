import { describe, expect, it, vi } from "vitest";
import { table } from "../fixtures";
import { actionSetup, last } from "./fixtures";

describe("the detail save", () => {
  it("with no change sends nothing and says it is updated", async () => {
    const t = actionSetup({ note: "Not", guest_count: 2 });
    await t.opened;
    await t.actions.openDetail();
    expect(t.actions.detailStaff).toHaveLength(1);
    await t.actions.saveDetail();
    expect(t.commands.setSessionNote).not.toHaveBeenCalled();
    expect(t.commands.updateSessionGuests).not.toHaveBeenCalled();
    expect(t.commands.assignSessionWaiter).not.toHaveBeenCalled();
    expect(last(t)).toBe("Masa detayı güncellendi.");
    expect(t.actions.detail).toBeNull();
  });

  it("saves the parts in order; one failing is named and the dialog stays", async () => {
    const t = actionSetup({
      note: "Not",
      note_remind_at: "2026-03-01T18:30:00Z",
    });
    await t.opened;
    await t.actions.openDetail();
    const f = t.actions.detail!;
    f.note = "";
    f.guests = 6;
    f.waiter = 3;
    t.commands.updateSessionGuests.mockRejectedValueOnce(
      "yalnız açık adisyonun kişi sayısı değiştirilebilir",
    );
    await t.actions.saveDetail();
    expect(t.commands.setSessionNote).toHaveBeenCalledWith({
      sessionId: 10,
      note: null,
      remindAt: null,
    });
    expect(t.commands.assignSessionWaiter).toHaveBeenCalledWith({
      sessionId: 10,
      staffId: 3,
    });
    expect(t.commands.setSessionNote.mock.invocationCallOrder[0]).toBeLessThan(
      t.commands.assignSessionWaiter.mock.invocationCallOrder[0],
    );
    expect(last(t)).toBe(
      "Kısmen güncellendi — kaydedilemeyenler: kişi sayısı: yalnız açık adisyonun kişi sayısı değiştirilebilir",
    );
    expect(t.actions.detail).not.toBeNull();
    // Each part that went through replaced the bill.
    expect(t.screen.bill?.note).toBeNull();
    expect(t.screen.bill?.waiter_staff_id).toBe(3);
  });
});

describe("transfer and merge", () => {
  it("a transfer replaces the bill; a merge is remembered until undone", async () => {
    const t = actionSetup();
    await t.opened;
    t.actions.openTransfer();
    await vi.waitFor(() => expect(t.screen.tablesLoading).toBe(false));
    await t.actions.transfer(table({ id: 8, table_no: "8" }));
    expect(t.commands.transferSession).toHaveBeenCalledWith({
      sessionId: 10,
      targetTableId: 8,
    });
    expect(t.screen.bill?.table_no).toBe("8");
    expect(last(t)).toBe("Adisyon Masa 8'a taşındı");

    t.actions.openMerge();
    t.actions.mergeAsk = table({ table_no: "6", open_session_id: 11 });
    await t.actions.merge();
    expect(t.commands.mergeSessions).toHaveBeenCalledWith({
      sourceSessionId: 11,
      targetSessionId: 10,
    });
    expect(t.actions.merged).toEqual({ sessionId: 11, tableNo: "6" });
    expect(t.actions.mergeOpen).toBe(false);

    t.commands.unmergeSession.mockRejectedValueOnce(
      "Senkronizasyon şu an çalışıyor — birkaç saniye bekleyip tekrar deneyin.",
    );
    await t.actions.unmerge();
    expect(last(t)).toBe(
      "Geri alınamadı: Senkronizasyon şu an çalışıyor — birkaç saniye bekleyip tekrar deneyin.",
    );
    expect(t.actions.merged).not.toBeNull();
    await t.actions.unmerge();
    expect(t.commands.unmergeSession).toHaveBeenLastCalledWith({
      mergedSessionId: 11,
    });
    expect(t.actions.merged).toBeNull();
    expect(last(t)).toBe("Masa 6 birleştirmesi geri alındı");
  });
});

describe("write-off and the payment-type fix", () => {
  it("a write-off needs a reason, sends the trimmed PIN and leaves for the map", async () => {
    const t = actionSetup();
    await t.opened;
    t.actions.openWriteOff();
    await t.actions.confirmWriteOff();
    expect(last(t)).toBe("Kayba yazma gerekçesi seçin.");
    expect(t.commands.writeOffSession).not.toHaveBeenCalled();
    t.actions.writeOff = {
      reason: "Müşteri ödemeden gitti (kaçak)",
      pin: " 2468 ",
    };
    await t.actions.confirmWriteOff();
    expect(t.commands.writeOffSession).toHaveBeenCalledWith({
      sessionId: 10,
      reason: "Müşteri ödemeden gitti (kaçak)",
      approverPin: "2468",
    });
    expect(last(t)).toBe("Masa 5 kayba yazıldı (tahsil edilemeyen).");
    expect(t.leave).toHaveBeenCalled();
    expect(t.actions.writeOffOpen).toBe(false);
  });

  it.each([
    ["nakit", null],
    ["meal_card", "multinet"],
  ] as const)(
    "the fix to %s sends its provider only for meal cards",
    async (m, provider) => {
      const t = actionSetup({ status: "closed" });
      await t.opened;
      t.actions.askFix(m);
      await t.actions.confirmFix();
      expect(t.commands.changeSessionPayment).toHaveBeenCalledWith({
        sessionId: 10,
        newMethod: m,
        mealCardProvider: provider,
        approverPin: null,
      });
      expect(last(t)).toBe("Ödeme tipi düzeltildi.");
      expect(t.actions.fix).toBeNull();
    },
  );

  it("a refused fix keeps the dialog with the engine's text", async () => {
    const t = actionSetup({ status: "closed" });
    await t.opened;
    t.actions.askFix("kart");
    t.commands.changeSessionPayment.mockRejectedValueOnce(
      "Kapanış buluta işlendi — ödeme tipini düzeltmek için adisyonu geri açıp yeniden kapatın.",
    );
    await t.actions.confirmFix();
    expect(last(t)).toBe(
      "Düzeltilemedi: Kapanış buluta işlendi — ödeme tipini düzeltmek için adisyonu geri açıp yeniden kapatın.",
    );
    expect(t.actions.fix).not.toBeNull();
  });
});
