import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SessionView, BillOrder } from "$lib/tables/bill";
import { BillScreen } from "$lib/tables/bill-state.svelte";
import { bill, cartLine as line, table } from "../fixtures";
import { actionSetup, last, order, screenSetup as setup } from "./fixtures";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("opening a bill", () => {
  it("loads the bill, the menu, the staff and the stored draft", async () => {
    const t = setup();
    t.drafts.set(10, [line({ qty: 2 })]);
    await t.screen.open(10);
    expect(t.screen.bill?.table_no).toBe("5");
    expect(t.screen.cart.lines.map((l) => l.qty)).toEqual([2]);
    expect(t.screen.staff).toHaveLength(1);
    expect(t.deps.loadDay).toHaveBeenCalled();
    expect(t.coupon.reset).toHaveBeenCalled();
  });

  it("keeps the friendly text when the bill cannot be read", async () => {
    const t = setup();
    t.program.commands.getSession.mockRejectedValueOnce(
      "adisyon bulunamadi: 10",
    );
    await t.screen.open(10);
    expect(t.screen.bill).toBeNull();
    expect(t.screen.loadError).toBe("adisyon bulunamadi: 10");
    expect(t.screen.loading).toBe(false);
  });

  it("drops a late answer for the bill that was left", async () => {
    const t = setup();
    let late!: (b: SessionView) => void;
    t.program.commands.getSession.mockImplementationOnce(
      () => new Promise((ok) => (late = ok)),
    );
    const first = t.screen.open(10);
    await t.screen.open(11);
    late(bill({ local_id: 10, table_no: "eski" }));
    await first;
    expect(t.screen.sessionId).toBe(11);
    expect(t.screen.bill?.table_no).toBe("5");
  });
});

describe("sending to the kitchen", () => {
  it("sends the lines, clears cart, draft and coupon, and reloads", async () => {
    const t = setup();
    await t.screen.open(10);
    t.screen.cart.add(line({ qty: 2 }));
    await t.screen.send();
    const call = t.program.commands.sendOrder.mock.calls[0][0] as {
      input: unknown;
      clientRequestId: string;
    };
    expect(call.input).toEqual({
      session_id: 10,
      items: [
        expect.objectContaining({
          name: "Köfte",
          qty: 2,
          course: 1,
          service_type: "dinein",
        }),
      ],
      customer_note: null,
      coupon: null,
    });
    expect(call.clientRequestId).toMatch(/^[0-9a-f-]{36}$/);
    expect(t.screen.cart.lines).toEqual([]);
    expect(t.drafts.has(10)).toBe(false);
    expect(t.toasts.at(-1)).toEqual({
      type: "ok",
      msg: "Sipariş mutfağa gönderildi · M-1",
      sticky: false,
    });
    expect(t.screen.bill?.orders).toHaveLength(1);
  });

  it("an unclear failure keeps the cart and the request id; a changed cart gets a new one", async () => {
    const t = setup();
    await t.screen.open(10);
    const l = line();
    t.screen.cart.add(l);
    t.program.commands.sendOrder.mockRejectedValueOnce("ipc: HTTP 502");
    await t.screen.send();
    expect(t.screen.cart.lines).toHaveLength(1);
    expect(t.toasts.at(-1)?.msg.startsWith("Gönderilemedi: ")).toBe(true);
    await t.screen.send();
    const ids = t.program.commands.sendOrder.mock.calls.map(
      (c) => (c[0] as { clientRequestId: string }).clientRequestId,
    );
    expect(ids[1]).toBe(ids[0]);
    t.program.commands.sendOrder.mockRejectedValueOnce("ipc: HTTP 502");
    const tea = line({ name: "Çay" });
    t.screen.cart.add(tea);
    await t.screen.send();
    t.program.commands.sendOrder.mockRejectedValueOnce("ipc: HTTP 502");
    t.screen.cart.remove(tea.temp_id);
    await t.screen.send();
    const all = t.program.commands.sendOrder.mock.calls.map(
      (c) => (c[0] as { clientRequestId: string }).clientRequestId,
    );
    expect(new Set([all[0], all[2], all[3]]).size).toBe(3);
  });

  it.each([
    [
      "POS_ERR:PRINT_FAILED_ORDER_SAVED:Siparis kaydedildi ancak yazici hatasi: baglanti reddedildi",
      /^Gönderilemedi: Sipariş kaydedildi ancak fiş basılamadı/,
    ],
    [
      "Siparis kaydedildi (M-1) ancak yazici hatasi: yazici baglanamadi: 127.0.0.1:9100",
      /^Gönderilemedi: Kayıt alındı ancak fiş basılamadı/,
    ],
  ])(
    "saved but not printed (%s) counts as sent: nothing stays to be sent twice, and a reprint warning stays",
    async (failure, shown) => {
      const t = setup();
      t.program.failure(failure);
      await t.screen.open(10);
      t.screen.cart.add(line());
      t.program.printer(true);
      await t.screen.send();
      expect(t.program.orders).toHaveLength(1);
      expect(t.screen.cart.lines).toEqual([]);
      expect(t.drafts.has(10)).toBe(false);
      expect(t.coupon.reset).toHaveBeenCalled();
      const warning = t.toasts.at(-1)!;
      expect(warning.sticky).toBe(true);
      expect(warning.msg).toMatch(shown);
      expect(t.screen.bill?.orders).toHaveLength(1);
      expect(t.screen.reprintWarning?.orderId).toBe(1);
      // A second press has nothing to send.
      await t.screen.send();
      expect(t.program.commands.sendOrder).toHaveBeenCalledTimes(1);
      // The copy clears the warning once it prints.
      t.program.commands.reprintMasaTicket.mockRejectedValueOnce(
        "yazici baglanamadi",
      );
      await t.screen.reprint(1);
      expect(t.screen.reprintWarning).not.toBeNull();
      await t.screen.reprint(1);
      expect(t.screen.reprintWarning).toBeNull();
      expect(t.toasts.at(-1)?.msg).toBe("Fiş tekrar basıldı (SURET).");
    },
  );

  it("does nothing with an empty cart or while a send runs, and refuses a closed day", async () => {
    const t = setup();
    await t.screen.open(10);
    await t.screen.send();
    t.screen.cart.add(line());
    let answer!: (o: BillOrder) => void;
    t.program.commands.sendOrder.mockImplementationOnce(
      () => new Promise((ok) => (answer = ok)),
    );
    const first = t.screen.send();
    await t.screen.send();
    answer(order(1));
    await first;
    expect(t.program.commands.sendOrder).toHaveBeenCalledTimes(1);
    t.screen.cart.add(line());
    t.closeDay();
    await t.screen.send();
    expect(t.toasts.at(-1)?.msg).toBe(
      "Gün kapalı — sipariş göndermek için önce günü açın.",
    );
    expect(t.program.commands.sendOrder).toHaveBeenCalledTimes(1);
  });
});

describe("the bill slip", () => {
  it("renews the bill on success and keeps it on failure", async () => {
    const t = setup();
    await t.screen.open(10);
    await t.screen.printBill();
    expect(t.program.commands.printBillPreview).toHaveBeenCalledWith({
      sessionId: 10,
    });
    expect(t.screen.bill?.bill_printed_at).toBe("2026-03-01T12:00:00Z");
    expect(t.toasts.at(-1)?.msg).toBe("Masa 5 hesap fişi basıldı.");
    t.program.commands.printBillPreview.mockRejectedValueOnce(
      "yazici baglanamadi",
    );
    await t.screen.printBill();
    expect(t.screen.bill?.bill_printed_at).toBe("2026-03-01T12:00:00Z");
    expect(t.toasts.at(-1)?.msg).toMatch(
      /^Hesap fişi basılamadı: Yazıcıya ulaşılamıyor/,
    );
  });
});

describe("closing and leaving", () => {
  it("Hesap / Kapat opens the payment only with an empty cart and an open day", async () => {
    const t = setup();
    await t.screen.open(10);
    t.screen.cart.add(line());
    t.screen.askClose();
    expect(t.screen.paymentOpen).toBe(false);
    t.screen.cart.remove(t.screen.cart.lines[0].temp_id);
    t.closeDay();
    t.screen.askClose();
    expect(t.toasts.at(-1)?.msg).toBe(
      "Gün kapalı — hesabı kapatmak için önce günü açın.",
    );
    expect(t.screen.paymentOpen).toBe(false);
  });

  it("leaving with lines asks first; leaving anyway drops the draft", async () => {
    const t = setup();
    await t.screen.open(10);
    expect(t.screen.askLeave()).toBe(true);
    t.screen.cart.add(line({ qty: 2 }));
    expect(t.screen.askLeave()).toBe(false);
    expect(t.screen.leaving).toBe(true);
    t.screen.leaveDiscarding();
    expect(t.drafts.has(10)).toBe(false);
    expect(t.screen.cart.lines).toEqual([]);
  });
});

describe("the poll", () => {
  it("reloads every 7 s, but not while hidden, closed or busy", async () => {
    const t = setup();
    await t.screen.open(10);
    const stop = t.screen.startPolling();
    const reads = () => t.program.commands.getSession.mock.calls.length;
    const start = reads();
    await vi.advanceTimersByTimeAsync(7_000);
    expect(reads()).toBe(start + 1);
    expect(t.deps.syncNow).toHaveBeenCalledTimes(1);
    t.hide(true);
    await vi.advanceTimersByTimeAsync(7_000);
    expect(reads()).toBe(start + 1);
    t.hide(false);
    t.screen.busy.transfer = true;
    await vi.advanceTimersByTimeAsync(7_000);
    expect(reads()).toBe(start + 1);
    t.screen.busy.transfer = false;
    t.program.commands.getSession.mockResolvedValueOnce(
      bill({ status: "closed" }),
    );
    await vi.advanceTimersByTimeAsync(7_000);
    expect(reads()).toBe(start + 2);
    await vi.advanceTimersByTimeAsync(21_000);
    expect(reads()).toBe(start + 2);
    stop();
  });

  it("swallows a failing tick", async () => {
    const t = setup();
    await t.screen.open(10);
    t.program.commands.getSession.mockRejectedValueOnce("ipc: HTTP 500");
    await t.screen.tick();
    expect(t.toasts).toEqual([]);
    expect(t.screen.bill).not.toBeNull();
  });

  it("does not overwrite a send that started while the sync ran", async () => {
    const t = setup();
    await t.screen.open(10);
    let synced!: () => void;
    t.deps.syncNow = vi.fn(
      () => new Promise<unknown>((ok) => (synced = () => ok(true))),
    );
    const screen = new BillScreen(t.deps);
    await screen.open(10);
    const tick = screen.tick();
    screen.busy.sending = true;
    const before = t.program.commands.getSession.mock.calls.length;
    synced();
    await tick;
    expect(t.program.commands.getSession.mock.calls.length).toBe(before);
  });
});

describe("the move targets", () => {
  it("a failed table list says so and keeps the old one", async () => {
    const t = actionSetup();
    await t.opened;
    t.screen.tables = [table({ id: 2 })];
    t.screenCommands.listTables.mockRejectedValueOnce("veritabani kilitli");
    await t.screen.loadTables();
    expect(last(t)).toBe("Masalar yüklenemedi: veritabani kilitli");
    expect(t.screen.tables.map((x) => x.id)).toEqual([2]);
    expect(t.screen.tablesLoading).toBe(false);
  });
});
