// The day screen against fake commands: the reload, the write-off of an open bill, reopening a closed day, the
// fiscal export.

import { describe, expect, it } from "vitest";
import { table } from "../fixtures";
import { day, report, screenSetup as setup } from "./fixtures";

describe("the reload", () => {
  it("reads the open day's report and open bills; without a day it shows neither", async () => {
    const t = setup();
    t.commands.dayReport.mockResolvedValue(report as never);
    t.commands.listTables.mockResolvedValue([
      table({ id: 1, open_session_id: 10 }),
      table({ id: 2, open_session_id: null }),
    ] as never);
    await t.screen.reload();
    expect(t.commands.dayReport).toHaveBeenCalledWith({ daySessionId: null });
    expect(t.screen.report).toEqual(report);
    expect(t.screen.openTables.map((x) => x.id)).toEqual([1]);
    expect(t.screen.reloads).toBe(1);

    t.setOpen(null);
    await t.screen.reload();
    expect(t.screen.report).toBeNull();
    expect(t.screen.openTables).toEqual([]);
    expect(t.screen.loading).toBe(false);
    expect(t.commands.dayReport).toHaveBeenCalledTimes(1);
    expect(t.screen.reloads).toBe(2);
  });
});

describe("the write-off of an open bill", () => {
  it("needs a reason, sends the trimmed PIN and reads the open bills again", async () => {
    const t = setup();
    t.screen.askWriteOff(table({ table_no: "4", open_session_id: 12 }));
    await t.screen.writeOff();
    expect(t.toasts).toEqual([["err", "Kayba yazma gerekçesi seçin."]]);
    expect(t.commands.writeOffSession).not.toHaveBeenCalled();
    t.screen.writeOffReason = "Müşteri ödemeden gitti (kaçak)";
    t.screen.writeOffPin = " 2468 ";
    await t.screen.writeOff();
    expect(t.commands.writeOffSession).toHaveBeenCalledWith({
      sessionId: 12,
      reason: "Müşteri ödemeden gitti (kaçak)",
      approverPin: "2468",
    });
    expect(t.toasts.at(-1)).toEqual([
      "ok",
      "Masa 4 kayba yazıldı (tahsil edilemeyen).",
    ]);
    expect(t.screen.writeOffTarget).toBeNull();
    expect(t.commands.listTables).toHaveBeenCalledTimes(1);
  });
});

describe("reopening a closed day", () => {
  it("needs a reason; then the day is open again with its report", async () => {
    const closed = day({ id: 3, closed_at: "2026-12-16T22:00:00Z" });
    const t = setup(null);
    t.screen.askReopen(closed);
    await t.screen.reopen();
    expect(t.toasts).toEqual([["err", "Gerekçe zorunlu."]]);
    t.screen.reopenReason = " sayım hatası ";
    t.commands.dayReopen.mockImplementationOnce(async () => {
      t.setOpen(day({ id: 3 }));
      return null;
    });
    await t.screen.reopen();
    expect(t.commands.dayReopen).toHaveBeenCalledWith({
      daySessionId: 3,
      reason: "sayım hatası",
      approverPin: null,
    });
    expect(t.toasts.at(-1)).toEqual([
      "ok",
      "Gün geri açıldı — düzeltip yeniden kapatın.",
    ]);
    expect(t.screen.reopenTarget).toBeNull();
    expect(t.commands.dayReport).toHaveBeenCalledWith({ daySessionId: null });
  });
});

describe("the fiscal export", () => {
  it("a failed export says so and reads the counts again", async () => {
    const t = setup();
    const counts = { mode: "json", pending: 2, exported: 5, skipped: 0 };
    t.commands.fiscalFlush.mockRejectedValueOnce("disk dolu");
    t.commands.fiscalCounts.mockResolvedValueOnce(counts as never);
    await t.screen.flushFiscal();
    expect(t.toasts).toEqual([["err", "Mali aktarım hatası: disk dolu"]]);
    expect(t.screen.fiscal).toEqual(counts);
    expect(t.screen.flushing).toBe(false);
  });
});
