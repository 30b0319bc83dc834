// The queue screen's state against fake commands: polling, the cards' actions and the paging.

import { describe, expect, it, vi } from "vitest";
import type { UnpaidOrder } from "$lib/queue/queue";
import type { QueueCommands, QueueDeps } from "$lib/queue/queue-deps";
import { QueueScreen } from "$lib/queue/queue-state.svelte";
import { NOW, entry, order } from "./fixtures";

function fakeCommands(over: Partial<QueueCommands> = {}) {
  const calls: [string, unknown][] = [];
  const rec =
    <T>(name: string, answer: (a: unknown) => T | Promise<T>) =>
    async (a?: unknown) => {
      calls.push([name, a]);
      return answer(a);
    };
  const commands: QueueCommands = {
    listQueue: rec("listQueue", () => [entry()]),
    unpaidCounterOrders: rec("unpaid", () => []),
    markCounterPaid: rec("markPaid", () => null),
    setOrderStatus: rec("setStatus", () => null),
    reprintTicket: rec("reprint", () => null),
    getOrder: rec("getOrder", () => order()),
    changePaymentMethod: rec("changePayment", () => null),
    cancelCounterOrder: rec("cancel", () => null),
    convertCounterToSession: rec("convert", () => ({ local_id: 77 })),
    listTables: rec("listTables", () => []),
    getMenu: rec("getMenu", () => ({ categories: [], items: [] })),
    ...over,
  };
  return { commands, calls };
}

function queueScreen(
  over: Partial<QueueCommands> = {},
  deps: Partial<QueueDeps> = {},
) {
  const { commands, calls } = fakeCommands(over);
  const toasts: [string, string][] = [];
  const screen = new QueueScreen({
    commands,
    toast: (type, msg) => void toasts.push([type, msg]),
    goto: vi.fn(),
    refreshSettings: async () => null,
    settings: () => null,
    checkAlerts: vi.fn(),
    capVoid: () => true,
    cashierCanVoid: () => true,
    dayOpenedAt: () => null,
    now: () => NOW,
    ...deps,
  });
  return { screen, calls, toasts };
}

describe("the queue screen", () => {
  it("runs one card action at a time", async () => {
    let release!: () => void;
    const { screen, calls } = queueScreen({
      setOrderStatus: async () => {
        calls.push(["setStatus", null]);
        await new Promise<void>((ok) => (release = ok));
      },
    });
    const e = entry({ queue_no: 1 });
    const first = screen.mainAction(e);
    await screen.reprint(e);
    screen.openCancel(e);
    expect(screen.cancel).toBeNull();
    release();
    await first;
    expect(calls.filter(([n]) => n === "reprint")).toHaveLength(0);
    expect(screen.busy).toBeNull();
  });

  it("a status change toasts the new label and reloads; a failure keeps the list", async () => {
    const { screen, calls, toasts } = queueScreen();
    await screen.loadQueue();
    await screen.mainAction(entry({ queue_no: 1 }));
    expect(calls.find(([n]) => n === "setStatus")?.[1]).toEqual({
      orderId: 1,
      status: "hazir",
    });
    expect(toasts).toContainEqual(["ok", "Sıra No: 1 → Hazır"]);

    const failing = queueScreen({
      listQueue: async () => {
        throw "POS_ERR:DAY_CLOSED:x";
      },
    });
    failing.screen.list = [entry()];
    await failing.screen.loadQueue();
    expect(failing.screen.list).toHaveLength(1);
    expect(failing.screen.error).toBe(
      "Gün açık değil. Önce Gün ekranından günü açın.",
    );
  });

  it("cancelling without a reason sends nothing; with one it sends the trimmed PIN", async () => {
    const { screen, calls, toasts } = queueScreen();
    screen.openCancel(entry({ queue_no: 4 }));
    await screen.confirmCancel();
    expect(toasts).toContainEqual(["err", "Önce bir iptal gerekçesi seçin."]);
    expect(calls.some(([n]) => n === "cancel")).toBe(false);

    screen.cancel!.reason = "stok_yok";
    screen.cancel!.pin = "  ";
    await screen.confirmCancel();
    expect(calls.find(([n]) => n === "cancel")?.[1]).toEqual({
      orderId: 1,
      reason: "stok_yok",
      approverPin: null,
    });
    expect(toasts).toContainEqual(["ok", "Sıra No: 4 iptal edildi"]);
    expect(screen.cancel).toBeNull();
  });

  it("a cancel refused for want of approval shows the PIN field and keeps the dialog", async () => {
    const { screen, toasts } = queueScreen({
      cancelCounterOrder: async () => {
        throw "POS_ERR:MANAGER_APPROVAL_REQUIRED:Yönetici onayı gerekli";
      },
    });
    screen.openCancel(entry());
    screen.cancel!.reason = "diger";
    await screen.confirmCancel();
    expect(screen.cancel?.showPin).toBe(true);
    expect(toasts).toContainEqual([
      "err",
      "İptal edilemedi: Yönetici onayı gerekli",
    ]);
  });

  it("asks for both days after midnight and shows their union", async () => {
    const lists: Record<string, UnpaidOrder[]> = {
      "2026-03-09": [
        { orderLocalId: 1, orderRef: "S-1", customerName: null, total: 10 },
      ],
      "2026-03-10": [
        { orderLocalId: 1, orderRef: "S-1", customerName: null, total: 10 },
        { orderLocalId: 2, orderRef: "S-2", customerName: "Ali", total: 20 },
      ],
    };
    const late = new Date(2026, 2, 10, 0, 30).getTime();
    const { screen, calls } = queueScreen(
      {
        unpaidCounterOrders: async (a) => (
          calls.push(["unpaid", a]),
          lists[a.day]
        ),
      },
      {
        dayOpenedAt: () => new Date(2026, 2, 9, 17, 0).toISOString(),
        now: () => late,
      },
    );
    await screen.loadUnpaid();
    expect(calls.filter(([n]) => n === "unpaid").map(([, a]) => a)).toEqual([
      { day: "2026-03-09" },
      { day: "2026-03-10" },
    ]);
    expect(screen.unpaid.map((o) => o.orderRef)).toEqual(["S-1", "S-2"]);
  });

  it("moving to a table offers the free tables and opens the new bill", async () => {
    const goto = vi.fn();
    const { screen, calls, toasts } = queueScreen(
      {
        listTables: async () =>
          [
            { id: 5, table_no: "5", label: "Pencere", status: "available" },
            { id: 6, table_no: "6", label: null, status: "occupied" },
          ] as never,
      },
      { goto },
    );
    const e = entry({ queue_no: 3, payment_status: "unpaid" });
    await screen.openMove(e);
    expect(screen.move?.tables?.map((t) => t.id)).toEqual([5]);
    screen.move!.guests = 3;
    await screen.moveTo(screen.move!.tables![0]);
    expect(calls.find(([n]) => n === "convert")?.[1]).toEqual({
      orderId: 1,
      tableId: 5,
      guestCount: 3,
    });
    expect(toasts).toContainEqual(["ok", "Sıra No: 3 masaya taşındı."]);
    expect(goto).toHaveBeenCalledWith("/pos/77");
  });
});
