import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CartLine } from "$lib/basket";
import type { SessionView, BillOrder } from "$lib/tables/bill";
import { createBillScreen } from "$lib/tables/bill-state.svelte";
import type { BillCommands, BillDeps, Coupon } from "$lib/tables/bill-deps";
import { bill, cartLine as line } from "../fixtures";

const order = (local_id: number, over: Partial<BillOrder> = {}): BillOrder => ({
  local_id,
  local_order_ref: `M-${local_id}`,
  status: "open",
  created_at: "2026-03-01T10:00:00Z",
  items: [
    {
      local_id: local_id * 10,
      qty: 2,
      name_snapshot: "Köfte",
      line_total: 240,
      status: "open",
    },
  ],
  ...over,
});

/** A bill engine in memory: sends are stored by request id, as the order engine does. */
function fakeProgram() {
  const orders: BillOrder[] = [];
  const byRequest = new Map<string, BillOrder>();
  let printerDown = false;
  let failure = "";
  const commands = {
    getSession: vi.fn(async () => bill({ orders: [...orders] })),
    getMenu: vi.fn(async () => ({
      categories: [],
      items: [],
      synced_at: null,
    })),
    bundleConsumption: vi.fn(async () => []),
    staffList: vi.fn(async () => [{ id: 3, name: "Ali", role: "kasiyer" }]),
    sendOrder: vi.fn(
      async ({ clientRequestId }: { clientRequestId: string }) => {
        let o = byRequest.get(clientRequestId);
        if (!o) {
          o = order(orders.length + 1);
          orders.push(o);
          byRequest.set(clientRequestId, o);
        }
        if (printerDown)
          throw (
            failure ||
            "POS_ERR:PRINT_FAILED_ORDER_SAVED:Siparis kaydedildi ancak yazici hatasi: baglanti reddedildi"
          );
        return o;
      },
    ),
    campaignQuote: vi.fn(async () => null),
    remoteItemDupeCheck: vi.fn(async () => null),
    voidOrder: vi.fn(async () => bill()),
    amendOrderItem: vi.fn(async () => null),
    moveOrderItems: vi.fn(async () => null),
    listTables: vi.fn(async () => []),
    reprintMasaTicket: vi.fn(async () => null),
    printBillPreview: vi.fn(async () =>
      bill({ bill_printed_at: "2026-03-01T12:00:00Z" }),
    ),
  } satisfies BillCommands;
  return {
    commands,
    orders,
    printer(down: boolean) {
      printerDown = down;
    },
    failure(text: string) {
      failure = text;
    },
  };
}

function setup(over: Partial<BillDeps> = {}) {
  const program = fakeProgram();
  const toasts: { type: string; msg: string; sticky: boolean }[] = [];
  const drafts = new Map<number, CartLine[]>();
  const coupon: Coupon = {
    applied: null,
    checkStale: vi.fn(),
    reset: vi.fn(),
  };
  let dayClosed = false;
  let visible = true;
  const deps: BillDeps = {
    commands: program.commands,
    coupon,
    toast: (type, msg, o) =>
      toasts.push({ type, msg, sticky: o?.sticky ?? false }),
    dayClosed: () => dayClosed,
    loadDay: vi.fn(),
    syncNow: vi.fn(async () => true),
    drafts: {
      load: (id) => structuredClone(drafts.get(id) ?? []),
      save: (id, lines) =>
        lines.length
          ? drafts.set(id, structuredClone([...lines]))
          : drafts.delete(id),
      clear: (id) => drafts.delete(id),
    },
    visible: () => visible,
    ...over,
  };
  const screen = createBillScreen(deps);
  return {
    screen,
    program,
    toasts,
    drafts,
    coupon,
    deps,
    closeDay: () => (dayClosed = true),
    hide: (h: boolean) => (visible = !h),
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("opening a bill", () => {
  it("loads the bill, the menu, the staff and the stored draft", async () => {
    const t = setup();
    t.drafts.set(10, [line({ qty: 2 })]);
    await t.screen.open(10);
    expect(t.screen.state.bill?.table_no).toBe("5");
    expect(t.screen.state.cart.map((l) => l.qty)).toEqual([2]);
    expect(t.screen.state.staff).toHaveLength(1);
    expect(t.deps.loadDay).toHaveBeenCalled();
    expect(t.coupon.reset).toHaveBeenCalled();
  });

  it("keeps the friendly text when the bill cannot be read", async () => {
    const t = setup();
    t.program.commands.getSession.mockRejectedValueOnce(
      "adisyon bulunamadi: 10",
    );
    await t.screen.open(10);
    expect(t.screen.state.bill).toBeNull();
    expect(t.screen.state.loadError).toBe("adisyon bulunamadi: 10");
    expect(t.screen.state.loading).toBe(false);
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
    expect(t.screen.state.sessionId).toBe(11);
    expect(t.screen.state.bill?.table_no).toBe("5");
  });
});

describe("the cart", () => {
  it("merges the same product and keeps another form apart", async () => {
    const t = setup();
    await t.screen.open(10);
    t.screen.add(line());
    t.screen.add(line({ qty: 2 }));
    t.screen.add(line({ line_note: "acısız" }));
    t.screen.add(line({ course: 2 }));
    t.screen.add(line({ service_type: "paket" }));
    t.screen.add(
      line({
        modifiers: [
          { id: 3, menu_item_id: null, name: "Peynir", price_delta: 10 },
        ],
      }),
    );
    expect(t.screen.state.cart.map((l) => l.qty)).toEqual([3, 1, 1, 1, 1]);
  });

  it("is written to the draft after every change and removed when empty", async () => {
    const t = setup();
    await t.screen.open(10);
    const l = line();
    t.screen.add(l);
    t.screen.changeQty(l.temp_id, 4);
    expect(t.drafts.get(10)?.[0].qty).toBe(4);
    t.screen.note(l.temp_id, "");
    expect(t.drafts.get(10)?.[0].line_note).toBeNull();
    t.screen.remove(l.temp_id);
    expect(t.drafts.has(10)).toBe(false);
  });

  it("records undo for lowering and removing, not for raising", async () => {
    const t = setup();
    await t.screen.open(10);
    const l = line({ qty: 3 });
    t.screen.add(l);
    t.screen.changeQty(l.temp_id, 5);
    expect(t.screen.undoLabel()).toBeNull();
    t.screen.changeQty(l.temp_id, 2);
    expect(t.screen.undoLabel()).toBe("Köfte adedi 5 → 2");
    t.screen.remove(l.temp_id);
    expect(t.screen.undoLabel()).toBe("Köfte silindi");
    t.screen.undo();
    expect(t.screen.state.cart.map((x) => x.qty)).toEqual([2]);
    expect(t.drafts.get(10)?.[0].qty).toBe(2);
    vi.advanceTimersByTime(5_000);
    expect(t.screen.undoLabel()).toBeNull();
  });

  it("checks the coupon for staleness after every change", async () => {
    const t = setup();
    await t.screen.open(10);
    t.screen.add(line());
    expect(t.coupon.checkStale).toHaveBeenLastCalledWith([
      expect.objectContaining({ name: "Köfte", qty: 1 }),
    ]);
  });
});

describe("the duplicate warning", () => {
  it("asks until a hit, then warns once per table and name", async () => {
    const t = setup();
    await t.screen.open(10);
    const check = t.program.commands.remoteItemDupeCheck;
    t.screen.add(line({ name: "Ayran" }));
    await vi.advanceTimersByTimeAsync(0);
    check.mockResolvedValue({
      source: "qr",
      name: "Ayran",
      order_no: 7,
      qty: 1,
    } as never);
    t.screen.add(line({ name: "Ayran" }));
    await vi.advanceTimersByTimeAsync(0);
    t.screen.add(line({ name: " AYRAN " }));
    await vi.advanceTimersByTimeAsync(0);
    expect(check).toHaveBeenCalledTimes(2);
    expect(check).toHaveBeenCalledWith({
      tableId: 5,
      itemName: "Ayran",
      withinSecs: null,
    });
    expect(
      t.toasts.filter((x) => x.msg.includes("çift olabilir")),
    ).toHaveLength(1);
  });
});

describe("the campaign preview", () => {
  it("asks 150 ms after the last change and drops an earlier answer", async () => {
    const t = setup();
    await t.screen.open(10);
    const quote = t.program.commands.campaignQuote;
    quote.mockResolvedValue({
      campaign_name: "Öğle",
      discount_cents: 500,
    } as never);
    t.screen.add(line());
    await vi.advanceTimersByTimeAsync(100);
    t.screen.add(line({ name: "Çay" }));
    await vi.advanceTimersByTimeAsync(149);
    expect(quote).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(quote).toHaveBeenCalledTimes(1);
    expect(
      (quote.mock.calls[0] as unknown as [{ items: unknown[] }])[0].items,
    ).toHaveLength(2);
    expect(t.screen.state.quote?.discount_cents).toBe(500);
  });

  it("a failure clears the quote and an applied coupon suppresses it", async () => {
    const t = setup();
    await t.screen.open(10);
    const quote = t.program.commands.campaignQuote;
    quote.mockResolvedValueOnce({
      campaign_name: "Öğle",
      discount_cents: 500,
    } as never);
    t.screen.add(line());
    await vi.advanceTimersByTimeAsync(150);
    quote.mockRejectedValueOnce("kampanya hatası");
    t.screen.add(line());
    await vi.advanceTimersByTimeAsync(150);
    expect(t.screen.state.quote).toBeNull();
    t.coupon.applied = {
      campaign_id: 1,
      campaign_name: "K",
      discount_cents: 100,
    };
    t.screen.add(line());
    await vi.advanceTimersByTimeAsync(500);
    expect(quote).toHaveBeenCalledTimes(2);
  });
});

describe("sending to the kitchen", () => {
  it("sends the lines, clears cart, draft and coupon, and reloads", async () => {
    const t = setup();
    await t.screen.open(10);
    t.screen.add(line({ qty: 2 }));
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
    expect(t.screen.state.cart).toEqual([]);
    expect(t.drafts.has(10)).toBe(false);
    expect(t.toasts.at(-1)).toEqual({
      type: "ok",
      msg: "Sipariş mutfağa gönderildi · M-1",
      sticky: false,
    });
    expect(t.screen.state.bill?.orders).toHaveLength(1);
  });

  it("an unclear failure keeps the cart and the request id; a changed cart gets a new one", async () => {
    const t = setup();
    await t.screen.open(10);
    const l = line();
    t.screen.add(l);
    t.program.commands.sendOrder.mockRejectedValueOnce("ipc: HTTP 502");
    await t.screen.send();
    expect(t.screen.state.cart).toHaveLength(1);
    expect(t.toasts.at(-1)?.msg.startsWith("Gönderilemedi: ")).toBe(true);
    await t.screen.send();
    const ids = t.program.commands.sendOrder.mock.calls.map(
      (c) => (c[0] as { clientRequestId: string }).clientRequestId,
    );
    expect(ids[1]).toBe(ids[0]);
    t.program.commands.sendOrder.mockRejectedValueOnce("ipc: HTTP 502");
    const tea = line({ name: "Çay" });
    t.screen.add(tea);
    await t.screen.send();
    t.program.commands.sendOrder.mockRejectedValueOnce("ipc: HTTP 502");
    t.screen.remove(tea.temp_id);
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
      t.screen.add(line());
      t.program.printer(true);
      await t.screen.send();
      expect(t.program.orders).toHaveLength(1);
      expect(t.screen.state.cart).toEqual([]);
      expect(t.drafts.has(10)).toBe(false);
      expect(t.coupon.reset).toHaveBeenCalled();
      const warning = t.toasts.at(-1)!;
      expect(warning.sticky).toBe(true);
      expect(warning.msg).toMatch(shown);
      expect(t.screen.state.bill?.orders).toHaveLength(1);
      expect(t.screen.state.reprintWarning?.orderId).toBe(1);
      // A second press has nothing to send.
      await t.screen.send();
      expect(t.program.commands.sendOrder).toHaveBeenCalledTimes(1);
      // The copy clears the warning once it prints.
      t.program.commands.reprintMasaTicket.mockRejectedValueOnce(
        "yazici baglanamadi",
      );
      await t.screen.reprint(1);
      expect(t.screen.state.reprintWarning).not.toBeNull();
      await t.screen.reprint(1);
      expect(t.screen.state.reprintWarning).toBeNull();
      expect(t.toasts.at(-1)?.msg).toBe("Fiş tekrar basıldı (SURET).");
    },
  );

  it("does nothing with an empty cart or while a send runs, and refuses a closed day", async () => {
    const t = setup();
    await t.screen.open(10);
    await t.screen.send();
    t.screen.add(line());
    let answer!: (o: BillOrder) => void;
    t.program.commands.sendOrder.mockImplementationOnce(
      () => new Promise((ok) => (answer = ok)),
    );
    const first = t.screen.send();
    await t.screen.send();
    answer(order(1));
    await first;
    expect(t.program.commands.sendOrder).toHaveBeenCalledTimes(1);
    t.screen.add(line());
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
    expect(t.screen.state.bill?.bill_printed_at).toBe("2026-03-01T12:00:00Z");
    expect(t.toasts.at(-1)?.msg).toBe("Masa 5 hesap fişi basıldı.");
    t.program.commands.printBillPreview.mockRejectedValueOnce(
      "yazici baglanamadi",
    );
    await t.screen.printBill();
    expect(t.screen.state.bill?.bill_printed_at).toBe("2026-03-01T12:00:00Z");
    expect(t.toasts.at(-1)?.msg).toMatch(
      /^Hesap fişi basılamadı: Yazıcıya ulaşılamıyor/,
    );
  });
});

describe("closing and leaving", () => {
  it("Hesap / Kapat opens the payment only with an empty cart and an open day", async () => {
    const t = setup();
    await t.screen.open(10);
    t.screen.add(line());
    t.screen.askClose();
    expect(t.screen.state.paymentOpen).toBe(false);
    t.screen.remove(t.screen.state.cart[0].temp_id);
    t.closeDay();
    t.screen.askClose();
    expect(t.toasts.at(-1)?.msg).toBe(
      "Gün kapalı — hesabı kapatmak için önce günü açın.",
    );
    expect(t.screen.state.paymentOpen).toBe(false);
  });

  it("leaving with lines asks first; leaving anyway drops the draft", async () => {
    const t = setup();
    await t.screen.open(10);
    expect(t.screen.askLeave()).toBe(true);
    t.screen.add(line({ qty: 2 }));
    expect(t.screen.askLeave()).toBe(false);
    expect(t.screen.state.leaving).toBe(true);
    t.screen.leaveDiscarding();
    expect(t.drafts.has(10)).toBe(false);
    expect(t.screen.state.cart).toEqual([]);
  });
});

describe("voids and line edits", () => {
  it("asks for the manager's PIN when the engine wants approval, then sends it", async () => {
    const t = setup();
    await t.screen.open(10);
    t.screen.openVoid(order(1));
    expect(t.screen.state.voidDialog).toMatchObject({
      reason: "musteri_vazgecti",
      pin: "",
      showPin: false,
    });
    t.program.commands.voidOrder.mockRejectedValueOnce(
      "POS_ERR:MANAGER_APPROVAL_REQUIRED:yonetici onayi gerekli",
    );
    await t.screen.confirmVoid();
    expect(t.screen.state.voidDialog?.showPin).toBe(true);
    expect(t.toasts.at(-1)?.msg).toBe(
      "İptal edilemedi: yonetici onayi gerekli",
    );
    t.screen.state.voidDialog!.pin = " 1234 ";
    t.screen.state.voidDialog!.reason = "hazirlandi_zayi";
    await t.screen.confirmVoid();
    expect(t.program.commands.voidOrder).toHaveBeenLastCalledWith({
      orderId: 1,
      reason: "hazirlandi_zayi",
      approverPin: "1234",
    });
    expect(t.screen.state.voidDialog).toBeNull();
    expect(t.toasts.at(-1)?.msg).toBe("Sipariş iptal edildi");
  });

  it("lowers a line, and shows the engine's refusal as it comes", async () => {
    const t = setup();
    await t.screen.open(10);
    const o = order(1);
    await t.screen.openLine(o, o.items[0]);
    expect(t.screen.state.lineDialog).toMatchObject({
      newQty: 1,
      reason: "musteri_vazgecti",
      target: null,
      tab: "amend",
    });
    expect(t.program.commands.listTables).toHaveBeenCalledTimes(1);
    t.program.commands.amendOrderItem.mockRejectedValueOnce("adet degismedi");
    await t.screen.confirmAmend();
    expect(t.toasts.at(-1)?.msg).toBe("Düzeltilemedi: adet degismedi");
    t.screen.state.lineDialog!.newQty = 0;
    await t.screen.confirmAmend();
    expect(t.program.commands.amendOrderItem).toHaveBeenLastCalledWith({
      orderId: 1,
      itemId: 10,
      newQty: 0,
      reason: "musteri_vazgecti",
    });
    expect(t.toasts.at(-1)?.msg).toBe("Kalem iptal edildi");
    expect(t.screen.state.lineDialog).toBeNull();
  });

  it("moves one line to the chosen bill and reloads both lists", async () => {
    const t = setup();
    await t.screen.open(10);
    const o = order(1);
    await t.screen.openLine(o, o.items[0]);
    await t.screen.confirmMove();
    expect(t.program.commands.moveOrderItems).not.toHaveBeenCalled();
    t.screen.state.lineDialog!.target = 22;
    await t.screen.confirmMove();
    expect(t.program.commands.moveOrderItems).toHaveBeenCalledWith({
      fromOrderId: 1,
      itemIds: [10],
      targetSessionId: 22,
    });
    expect(t.program.commands.listTables).toHaveBeenCalledTimes(2);
    expect(t.toasts.at(-1)?.msg).toBe("Kalem taşındı");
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
    t.screen.setBusy("transfer", true);
    await vi.advanceTimersByTimeAsync(7_000);
    expect(reads()).toBe(start + 1);
    t.screen.setBusy("transfer", false);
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
    expect(t.screen.state.bill).not.toBeNull();
  });

  it("does not overwrite a send that started while the sync ran", async () => {
    const t = setup();
    await t.screen.open(10);
    let synced!: () => void;
    t.deps.syncNow = vi.fn(
      () => new Promise<unknown>((ok) => (synced = () => ok(true))),
    );
    const screen = createBillScreen(t.deps);
    await screen.open(10);
    const tick = screen.tick();
    screen.setBusy("sending", true);
    const before = t.program.commands.getSession.mock.calls.length;
    synced();
    await tick;
    expect(t.program.commands.getSession.mock.calls.length).toBe(before);
  });
});
