// The queue screen: its rules as tables, the card rendered to markup, and the screen and edit states against fake
// commands.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "svelte/server";
import QueueCard from "$lib/queue/QueueCard.svelte";
import { QueueEdit, type EditDeps } from "$lib/queue/edit.svelte";
import {
  PAY_ARM_MS,
  cardOffer,
  editForm,
  editInput,
  editTotals,
  elapsed,
  itemGroups,
  matchesSearch,
  pagingLine,
  paidWarning,
  queueCounts,
  unionUnpaid,
  unpaidDays,
  visibleQueue,
  type OrderDetail,
  type OrderDetailItem,
  type QueueEntry,
  type UnpaidOrder,
} from "$lib/queue/queue";
import {
  createQueueScreen,
  type QueueCommands,
  type QueueDeps,
} from "$lib/queue/queue-state.svelte";
import { ConfirmArm } from "$lib/order-entry/timers.svelte";
import { formatMoney } from "$lib/money";
import { text } from "./fixtures";

const NOW = Date.parse("2026-03-10T12:00:00Z");

const entry = (over: Partial<QueueEntry> = {}): QueueEntry => ({
  order_local_id: 1,
  queue_no: 1,
  queue_status: "beklemede",
  created_at: new Date(NOW - 60_000).toISOString(),
  served_at: null,
  customer_name: null,
  payment_method: "nakit",
  payment_status: null,
  is_paket: false,
  business_ids: [1],
  item_count: 2,
  total: 120,
  ...over,
});

const item = (over: Partial<OrderDetailItem> = {}): OrderDetailItem => ({
  local_id: 1,
  menu_item_id: 7,
  name_snapshot: "Tost",
  qty: 1,
  unit_price: 60,
  modifiers: [],
  line_note: null,
  station: "kitchen",
  service_type: "dinein",
  pay_method: null,
  business_id: 1,
  line_total: 60,
  ...over,
});

const order = (over: Partial<OrderDetail> = {}): OrderDetail => ({
  local_id: 1,
  customer_name: "Ali",
  payment_method: "nakit",
  discount_type: null,
  discount_value: 0,
  cash_amount: null,
  card_amount: null,
  meal_card_amount: null,
  meal_card_provider: null,
  total: 120,
  items: [item(), item({ local_id: 2, name_snapshot: "Çay", unit_price: 60 })],
  ...over,
});

describe("elapsed time", () => {
  it.each([
    [3725, "beklemede", null, "Geçen Süre", "1:02:05"],
    [65, "hazir", null, "Geçen Süre", "01:05"],
    [0, "beklemede", null, "Geçen Süre", "00:00"],
    [-30, "beklemede", null, "Geçen Süre", "00:00"],
    [36_000, "beklemede", null, "Geçen Süre", "10:00:00"],
    // Handed over: up to the hand-over, however long ago that was.
    [7200, "teslim", 600, "Toplam Süre", "10:00"],
  ] as const)(
    "%i s ago, %s, served after %s s: %s %s",
    (ago, status, servedAfter, label, shown) => {
      const created = NOW - ago * 1000;
      const e = entry({
        created_at: new Date(created).toISOString(),
        queue_status: status,
        served_at:
          servedAfter === null
            ? null
            : new Date(created + servedAfter * 1000).toISOString(),
      });
      expect(elapsed(e, NOW)).toEqual({ label, text: shown });
    },
  );
});

describe("search", () => {
  const list = [
    entry({ order_local_id: 1, queue_no: 23 }),
    entry({ order_local_id: 2, queue_no: 123 }),
    entry({ order_local_id: 3, queue_no: 7, customer_name: "Masa 23 Ayşe" }),
    entry({ order_local_id: 4, queue_no: 24, customer_name: "ŞULE" }),
    entry({ order_local_id: 5, queue_no: 32, customer_name: "İlkay" }),
  ];
  it.each([
    ["23", [1, 2, 3]],
    ["  23 ", [1, 2, 3]],
    ["", [1, 2, 3, 4, 5]],
    ["şule", [4]],
    ["sule", [4]],
    ["ilkay", [5]],
    ["ayse", [3]],
    ["99", []],
  ] as const)("%j finds %j", (needle, ids) => {
    expect(
      list.filter((e) => matchesSearch(e, needle)).map((e) => e.order_local_id),
    ).toEqual(ids);
  });
});

describe("order, filters and paging", () => {
  const list = [
    entry({ order_local_id: 1, queue_no: 5, queue_status: "teslim" }),
    entry({ order_local_id: 2, queue_no: 9, queue_status: "hazir" }),
    entry({ order_local_id: 3, queue_no: 3, queue_status: "hazir" }),
    entry({ order_local_id: 4, queue_no: 8, queue_status: "beklemede" }),
    entry({ order_local_id: 5, queue_no: 1, queue_status: "teslim" }),
  ];

  it.each([
    ["all", [4, 3, 2, 5, 1]],
    ["aktif", [4, 3, 2]],
    ["beklemede", [4]],
    ["hazir", [3, 2]],
  ] as const)(
    "%s shows waiting, ready, handed over, each by number",
    (f, ids) => {
      expect(visibleQueue(list, f, "").map((e) => e.order_local_id)).toEqual(
        ids,
      );
    },
  );

  it("counts each status", () => {
    expect(queueCounts(list)).toEqual({
      all: 5,
      active: 3,
      beklemede: 1,
      hazir: 2,
      teslim: 2,
    });
  });

  it.each([
    [5, 12, null],
    [12, 12, null],
    [13, 12, { kind: "more", text: "Daha fazla göster (1 sipariş daha)" }],
    [40, 24, { kind: "more", text: "Daha fazla göster (16 sipariş daha)" }],
    [13, 24, { kind: "all", text: "13 siparişin tamamı gösteriliyor." }],
  ] as const)("%i entries at page size %i", (n, size, line) => {
    expect(pagingLine(n, size)).toEqual(line);
  });
});

describe("what a card offers", () => {
  it.each([
    // status, method, payment status, cap_void, can_void → main, toggle, move, edit, cancel, refund
    [
      "beklemede",
      "nakit",
      null,
      true,
      true,
      "Hazır",
      true,
      false,
      true,
      true,
      true,
    ],
    [
      "hazir",
      "kart",
      null,
      true,
      true,
      "Teslim Et",
      true,
      false,
      true,
      true,
      true,
    ],
    [
      "teslim",
      "nakit",
      null,
      true,
      true,
      "Teslim Edildi · Geri Al",
      false,
      false,
      false,
      false,
      true,
    ],
    [
      "beklemede",
      "nakit",
      "unpaid",
      true,
      true,
      "Hazır",
      true,
      true,
      true,
      true,
      false,
    ],
    [
      "beklemede",
      "parcali",
      null,
      true,
      true,
      "Hazır",
      false,
      false,
      true,
      true,
      true,
    ],
    [
      "beklemede",
      "meal_card",
      null,
      true,
      true,
      "Hazır",
      false,
      false,
      true,
      true,
      true,
    ],
    [
      "beklemede",
      "account",
      null,
      true,
      true,
      "Hazır",
      false,
      false,
      true,
      true,
      true,
    ],
    [
      "beklemede",
      "nakit",
      "unpaid",
      false,
      true,
      "Hazır",
      true,
      false,
      false,
      false,
      false,
    ],
    [
      "beklemede",
      "nakit",
      null,
      true,
      false,
      "Hazır",
      true,
      false,
      true,
      true,
      false,
    ],
  ] as const)(
    "%s %s %s, cap_void %s, can_void %s",
    (
      status,
      method,
      paid,
      cap,
      can,
      main,
      toggle,
      move,
      edit,
      cancel,
      refund,
    ) => {
      const o = cardOffer(
        entry({
          queue_status: status,
          payment_method: method,
          payment_status: paid,
        }),
        cap,
        can,
      );
      expect([
        o.main.label,
        o.payToggle,
        o.moveToTable,
        o.edit,
        o.cancel,
        o.refund,
      ]).toEqual([main, toggle, move, edit, cancel, refund]);
    },
  );

  it("an account order cannot be edited here; split and meal-card chips point to Düzenle", () => {
    expect(
      cardOffer(entry({ payment_method: "account" }), true, true).editDisabled,
    ).toBe(true);
    expect(
      cardOffer(entry({ payment_method: "parcali" }), true, true).payTitle,
    ).toBe("Parçalı ödeme — değişiklik için Düzenle");
    expect(
      cardOffer(entry({ payment_method: "meal_card" }), true, true).payTitle,
    ).toBe("Yemek kartı — değişiklik için Düzenle");
  });

  const card = (e: QueueEntry, cap = true) =>
    text(
      render(QueueCard, {
        props: {
          entry: e,
          now: NOW,
          offer: cardOffer(e, cap, true),
          busy: false,
          itemsLoading: false,
          onmain: () => {},
          onreprint: () => {},
          onitems: () => {},
          onpay: () => {},
          onmove: () => {},
          onedit: () => {},
          oncancel: () => {},
          onrefund: () => {},
        },
      }).body,
    );

  it("an unpaid order shows Masaya Al and no İade; a paid one the opposite", () => {
    const unpaid = card(entry({ payment_status: "unpaid", queue_no: 4 }));
    expect(unpaid).toContain("Masaya Al");
    expect(unpaid).not.toContain("İade");
    const paid = card(
      entry({ queue_no: 5, customer_name: "Ali", is_paket: true }),
    );
    expect(paid).not.toContain("Masaya Al");
    expect(paid).toContain("İade");
    expect(paid).toContain("#5 Ali");
    expect(paid).toContain("Paket");
    expect(paid).toContain("Geçen Süre 01:00");
    expect(paid).toContain("2 kalem");
  });

  it("a handed-over order reads its total time and offers the way back only", () => {
    const t = card(
      entry({
        queue_status: "teslim",
        served_at: new Date(NOW - 30_000).toISOString(),
      }),
    );
    expect(t).toContain("Toplam Süre 00:30");
    expect(t).toContain("Teslim Edildi · Geri Al");
    expect(t).not.toContain("Düzenle");
    expect(t).not.toContain("İptal Et");
    expect(t).toContain("İsimsiz");
  });
});

describe("the payment chip's window", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    [0, true],
    [PAY_ARM_MS - 1, true],
    [PAY_ARM_MS + 1, false],
  ])("a second tap %i ms after the first switches: %s", (after, switches) => {
    const arm = new ConfirmArm(PAY_ARM_MS);
    expect(arm.press()).toBe(false);
    expect(arm.armed).toBe(true);
    vi.advanceTimersByTime(after);
    expect(arm.press()).toBe(switches);
    // A late tap only arms it again.
    expect(arm.armed).toBe(!switches);
  });
});

describe("the unpaid list across midnight", () => {
  const at = (iso: string) => new Date(iso);
  it.each([
    ["no day open", null, "2026-03-10T12:00:00", ["2026-03-10"]],
    [
      "a day opened today",
      "2026-03-10T08:00:00",
      "2026-03-10T12:00:00",
      ["2026-03-10"],
    ],
    [
      "a day opened before midnight",
      "2026-03-09T17:00:00",
      "2026-03-10T01:30:00",
      ["2026-03-09", "2026-03-10"],
    ],
    ["an unreadable opening", "soon", "2026-03-10T12:00:00", ["2026-03-10"]],
  ])("%s asks for %j", (_name, opened, now, days) => {
    expect(unpaidDays(opened, at(now))).toEqual(days);
  });

  it("joins the two lists by order id, each order once", () => {
    const u = (id: number, ref: string): UnpaidOrder => ({
      orderLocalId: id,
      orderRef: ref,
      customerName: null,
      total: 10,
    });
    expect(
      unionUnpaid([
        [u(1, "S-1"), u(2, "S-2")],
        [u(2, "S-2"), u(3, "S-3")],
      ]).map((o) => o.orderRef),
    ).toEqual(["S-1", "S-2", "S-3"]);
  });
});

describe("the items dialog", () => {
  const items = [
    item({ local_id: 1, business_id: 2, line_total: 30 }),
    item({ local_id: 2, business_id: null, line_total: 5 }),
    item({ local_id: 3, business_id: 1, line_total: 10 }),
    item({ local_id: 4, business_id: 2, line_total: 12.5 }),
  ];
  it("groups by business ascending, the unassigned last, with sums, in multi-business mode", () => {
    expect(
      itemGroups(items, true).map((g) => [
        g.businessId,
        g.items.map((i) => i.local_id),
        g.sum,
      ]),
    ).toEqual([
      [1, [3], 10],
      [2, [1, 4], 42.5],
      [null, [2], 5],
    ]);
  });
  it("keeps one list in single mode or for one business", () => {
    expect(itemGroups(items, false)).toHaveLength(1);
    expect(itemGroups([items[0], items[3]], true)).toHaveLength(1);
  });
});

describe("the cancel dialog's warning", () => {
  it.each([
    [null, "nakit", 120, "Bu sipariş ödenmiş (nakit · "],
    [null, "parcali", 50, "Bu sipariş ödenmiş (parçalı · "],
    ["unpaid", "nakit", 120, null],
    [null, "nakit", 0, null],
  ] as const)("%s %s %i", (status, method, total, start) => {
    const w = paidWarning(
      entry({ payment_status: status, payment_method: method, total }),
      formatMoney,
    );
    if (start === null) expect(w).toBeNull();
    else expect(w?.startsWith(start)).toBe(true);
  });
});

describe("the edit form", () => {
  it.each([
    ["every line cash or card", ["nakit", "kart"], true, "kalem"],
    ["a line without a method", ["nakit", null], false, "tutar"],
    ["a line with another method", ["kart", "meal_card"], false, "tutar"],
    ["no lines", [], false, "tutar"],
  ] as const)(
    "%s: line mode %s, starts in %s",
    (_n, methods, offered, mode) => {
      const f = editForm(
        order({
          payment_method: "parcali",
          cash_amount: 60,
          card_amount: 60,
          items: methods.map((m, i) =>
            item({ local_id: i + 1, pay_method: m }),
          ),
        }),
      );
      expect(f.lineModeOffered).toBe(offered);
      expect(f.splitMode).toBe(mode);
    },
  );

  it.each([
    ["nakit", null, 120],
    ["parcali", null, 0],
    ["parcali", 45, 45],
    ["kart", null, 120],
  ] as const)(
    "a %s order with stored cash %s starts the split's cash at %i",
    (method, cash, start) => {
      expect(
        editForm(order({ payment_method: method, cash_amount: cash })).split
          .cash,
      ).toBe(start);
    },
  );

  it("reads the order's lines, keeps line methods only as cash or card and sends them only by line", () => {
    const f = editForm(
      order({
        customer_name: null,
        items: [
          item({
            pay_method: "kart",
            service_type: null,
            modifiers: [{ menu_item_id: null, name: "Kaşar", price_delta: 10 }],
          }),
          item({ local_id: 2, pay_method: "nakit", station: null }),
        ],
      }),
    );
    expect(f.customerName).toBe("");
    expect(f.lines.map((l) => [l.name, l.service_type, l.station])).toEqual([
      ["Tost", "dinein", "kitchen"],
      ["Tost", "dinein", "kitchen"],
    ]);
    expect(Object.values(f.lineMethods)).toEqual(["kart", "nakit"]);
    // A cash sale sends no line methods.
    expect(editInput(f).items.every((i) => !("pay_method" in i))).toBe(true);
    f.method = "parcali";
    f.splitMode = "kalem";
    expect(editInput(f).items.map((i) => i.pay_method)).toEqual([
      "kart",
      "nakit",
    ]);
  });

  it("totals with a discount and the cash rounding note", () => {
    const f = editForm(order({ discount_type: "yuzde", discount_value: 10 }));
    f.lines[0].qty = 2; // 120 + 60 = 180, -10 %
    expect(editTotals(f, 0)).toEqual({
      subtotal: 180,
      discount: 18,
      total: 162,
      qty: 3,
      roundedTotal: null,
    });
    expect(editTotals(f, 5).roundedTotal).toBe(160);
    f.method = "kart";
    expect(editTotals(f, 5).roundedTotal).toBeNull();
  });

  it("the input has ten keys at most, no discount value at 0, and a trimmed PIN and name", () => {
    const f = editForm(order({ customer_name: "  Ali " }));
    f.pin = " 1234 ";
    const input = editInput(f);
    expect(Object.keys(input)).toEqual([
      "customer_name",
      "payment_method",
      "cash_amount",
      "card_amount",
      "meal_card_amount",
      "meal_card_provider",
      "items",
      "discount_type",
      "approver_pin",
    ]);
    expect([input.customer_name, input.approver_pin]).toEqual(["Ali", "1234"]);
  });
});

// Fake commands: each records its calls and answers what the test sets.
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
  const screen = createQueueScreen({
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
    expect(screen.state.cancel).toBeNull();
    release();
    await first;
    expect(calls.filter(([n]) => n === "reprint")).toHaveLength(0);
    expect(screen.state.busy).toBeNull();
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
    failing.screen.state.list = [entry()];
    await failing.screen.loadQueue();
    expect(failing.screen.state.list).toHaveLength(1);
    expect(failing.screen.state.error).toBe(
      "Gün açık değil. Önce Gün ekranından günü açın.",
    );
  });

  it("cancelling without a reason sends nothing; with one it sends the trimmed PIN", async () => {
    const { screen, calls, toasts } = queueScreen();
    screen.openCancel(entry({ queue_no: 4 }));
    await screen.confirmCancel();
    expect(toasts).toContainEqual(["err", "Önce bir iptal gerekçesi seçin."]);
    expect(calls.some(([n]) => n === "cancel")).toBe(false);

    screen.state.cancel!.reason = "stok_yok";
    screen.state.cancel!.pin = "  ";
    await screen.confirmCancel();
    expect(calls.find(([n]) => n === "cancel")?.[1]).toEqual({
      orderId: 1,
      reason: "stok_yok",
      approverPin: null,
    });
    expect(toasts).toContainEqual(["ok", "Sıra No: 4 iptal edildi"]);
    expect(screen.state.cancel).toBeNull();
  });

  it("a cancel refused for want of approval shows the PIN field and keeps the dialog", async () => {
    const { screen, toasts } = queueScreen({
      cancelCounterOrder: async () => {
        throw "POS_ERR:MANAGER_APPROVAL_REQUIRED:Yönetici onayı gerekli";
      },
    });
    screen.openCancel(entry());
    screen.state.cancel!.reason = "diger";
    await screen.confirmCancel();
    expect(screen.state.cancel?.showPin).toBe(true);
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
    expect(screen.state.unpaid.map((o) => o.orderRef)).toEqual(["S-1", "S-2"]);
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
    expect(screen.state.move?.tables?.map((t) => t.id)).toEqual([5]);
    screen.state.move!.guests = 3;
    await screen.moveTo(screen.state.move!.tables![0]);
    expect(calls.find(([n]) => n === "convert")?.[1]).toEqual({
      orderId: 1,
      tableId: 5,
      guestCount: 3,
    });
    expect(toasts).toContainEqual(["ok", "Sıra No: 3 masaya taşındı."]);
    expect(goto).toHaveBeenCalledWith("/pos/77");
  });
});

describe("the edit dialog's state", () => {
  function edit(update: EditDeps["updateOrder"]) {
    const toasts: [string, string, unknown][] = [];
    const onsaved = vi.fn();
    const e = new QueueEdit({
      getOrder: async () => order({ payment_method: "kart" }),
      updateOrder: update,
      toast: (type, msg, o) => void toasts.push([type, msg, o]),
      capVoid: () => true,
      hostBusy: () => null,
      cashRounding: () => 0,
      onsaved,
    });
    return { e, toasts, onsaved };
  }

  it("refuses an account order", async () => {
    const { e, toasts } = edit(async () => null);
    await e.open(entry({ payment_method: "account" }));
    expect(e.isOpen).toBe(false);
    expect(toasts[0][1]).toBe(
      "Cari (veresiye) siparişler bu ekrandan düzenlenemez — borç kaydı cari karttan yönetilir.",
    );
  });

  it("a removal needs a second tap on the same line", async () => {
    const { e } = edit(async () => null);
    await e.open(entry());
    const [a, b] = e.form!.lines.map((l) => l.temp_id);
    e.pressRemove(a);
    e.pressRemove(b);
    expect(e.form!.lines).toHaveLength(2);
    e.pressRemove(b);
    expect(e.form!.lines.map((l) => l.temp_id)).toEqual([a]);
  });

  it("a save that stored the edit but not the ticket closes, clears the PIN and keeps a sticky notice", async () => {
    const { e, toasts, onsaved } = edit(async () => {
      throw "Siparis guncellendi ancak yazici hatasi: yazici baglanamadi";
    });
    await e.open(entry({ queue_no: 9 }));
    e.form!.pin = "4321";
    const form = e.form!;
    await e.save();
    expect(e.isOpen).toBe(false);
    expect(form.pin).toBe("");
    expect(onsaved).toHaveBeenCalledOnce();
    expect(toasts).toEqual([
      [
        "err",
        "Kayıt alındı ancak fiş basılamadı. Kaydı TEKRARLAMAYIN — yazıcı bağlantısını kontrol edip fişi ilgili ekrandan yeniden yazdırın.",
        { sticky: true },
      ],
    ]);
  });

  it("any other failure keeps the dialog open; a refused discount shows the PIN", async () => {
    const { e, toasts, onsaved } = edit(async () => {
      throw "POS_ERR:DISCOUNT_LIMIT_EXCEEDED:İndirim limiti aşıldı";
    });
    await e.open(entry({ queue_no: 9 }));
    await e.save();
    expect(e.isOpen).toBe(true);
    expect(e.showPin).toBe(true);
    expect(onsaved).not.toHaveBeenCalled();
    expect(toasts[0].slice(0, 2)).toEqual([
      "err",
      "Güncellenemedi: İndirim limiti aşıldı",
    ]);
  });

  it("a saved edit sends the input with the reprint and toasts it", async () => {
    const sent: unknown[] = [];
    const { e, toasts, onsaved } = edit(async (a) => void sent.push(a));
    await e.open(entry({ queue_no: 9 }));
    e.addLine({
      ...e.form!.lines[0],
      temp_id: "new",
      name: "Su",
      unit_price: 10,
    });
    await e.save();
    expect(sent).toHaveLength(1);
    const a = sent[0] as {
      orderId: number;
      reprint: boolean;
      input: { items: { name: string }[] };
    };
    expect([a.orderId, a.reprint, a.input.items.map((i) => i.name)]).toEqual([
      1,
      true,
      ["Tost", "Çay", "Su"],
    ]);
    expect(toasts[0].slice(0, 2)).toEqual([
      "ok",
      "Sıra #9 güncellendi, fiş tekrar basıldı.",
    ]);
    expect(onsaved).toHaveBeenCalledOnce();
  });
});
