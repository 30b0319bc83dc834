// The day's close and carry-over against fake commands: what is sent, what is printed, what is kept after a refusal.

import { describe, expect, it } from "vitest";
import { table } from "../fixtures";
import { day, screenSetup as setup } from "./fixtures";

describe("the close", () => {
  it("sends the counted figures, prints the Z quietly, warns of a failed USB copy and clears the counts", async () => {
    const t = setup();
    Object.assign(t.settings, {
      backup_extra_dir: "/media/usb",
      last_backup_extra_ok: false,
    });
    t.closer.countedCash = 480;
    t.closer.countedCard = 130;
    t.closer.note = " kasa tamam ";
    t.closer.confirmOpen = true;
    await t.closer.close();
    expect(t.commands.dayClose).toHaveBeenCalledWith({
      countedCash: 480,
      note: "kasa tamam",
      denominations: null,
      varianceReason: null,
      approverPin: null,
      countedCard: 130,
      countedMealCard: null,
    });
    expect(t.commands.printZReport).toHaveBeenCalledWith({ daySessionId: 7 });
    expect(t.toasts.map(([, m]) => m)).toEqual([
      "Gün kapatıldı (Z-4). Fark: -20,00 ₺",
      "Yedek alındı ama ikinci dizine (USB) kopyalanamadı — Ayarlar → Yedekleme'yi kontrol edin.",
    ]);
    expect([t.closer.countedCash, t.closer.countedCard, t.closer.note]).toEqual(
      [0, 0, ""],
    );
    expect(t.closer.confirmOpen).toBe(false);
    expect(t.screen.reloads).toBe(1);
  });

  it("a figure that is not a number stops it before the program", async () => {
    const t = setup();
    t.closer.countedCard = Number.NaN;
    await t.closer.close();
    expect(t.commands.dayClose).not.toHaveBeenCalled();
    expect(t.toasts).toEqual([
      ["err", "Sayım tutarlarını kontrol edin — geçersiz bir alan var."],
    ]);
  });

  it("a refused close keeps the dialog and what was counted", async () => {
    const t = setup();
    t.commands.dayClose.mockRejectedValueOnce("fark gerekçesi gerekli");
    t.closer.countedCash = 300;
    t.closer.confirmOpen = true;
    await t.closer.close();
    expect(t.toasts).toEqual([
      ["err", "Gün kapatılamadı: fark gerekçesi gerekli"],
    ]);
    expect(t.closer.confirmOpen).toBe(true);
    expect(t.closer.closing).toBe(false);
    expect(t.closer.countedCash).toBe(300);
    expect(t.commands.printZReport).not.toHaveBeenCalled();
  });

  it("the confirmation reads the businesses' settlement only with several businesses, and only for an open day", async () => {
    const t = setup();
    await t.closer.openConfirm(false);
    expect(t.closer.confirmOpen).toBe(true);
    expect(t.commands.businessSettlement).not.toHaveBeenCalled();
    t.commands.businessVerify.mockRejectedValueOnce("bulut yok");
    await t.closer.openConfirm(true);
    const window = { day: null, from: day().opened_at, to: null };
    expect(t.commands.businessSettlement).toHaveBeenCalledWith(window);
    expect(t.closer.settlement).toHaveLength(1);
    expect(t.closer.verdict).toBeNull();

    const none = setup(null);
    await none.closer.openConfirm(true);
    expect(none.closer.confirmOpen).toBe(false);
  });
});

describe("the carry-over", () => {
  it("asks twice, and Vazgeç steps back one question at a time", async () => {
    const t = setup();
    t.closer.openCarry(300);
    await t.closer.carry();
    expect(t.closer.carryArmed).toBe(true);
    expect(t.commands.dayCloseCarry).not.toHaveBeenCalled();
    t.closer.cancelCarry();
    expect([t.closer.carryArmed, t.closer.carryOpen]).toEqual([false, true]);
    t.closer.cancelCarry();
    expect(t.closer.carryOpen).toBe(false);
  });

  it("carries the open bills with the counted cash, prints the Z and names how many went", async () => {
    const t = setup();
    t.screen.openTables = [
      table({ id: 1, open_session_id: 10 }),
      table({ id: 2, open_session_id: 11 }),
    ];
    t.closer.openCarry(300);
    t.closer.carryPin = " 2468 ";
    await t.closer.carry();
    await t.closer.carry();
    expect(t.commands.dayCloseCarry).toHaveBeenCalledWith({
      countedCash: 300,
      note: null,
      approverPin: "2468",
    });
    expect(t.commands.printZReport).toHaveBeenCalledWith({ daySessionId: 8 });
    expect(t.toasts).toEqual([
      ["ok", "Gün devredildi (Z-5). 2 açık adisyon sonraki güne taşındı."],
    ]);
    expect(t.closer.carryOpen).toBe(false);
  });
});
