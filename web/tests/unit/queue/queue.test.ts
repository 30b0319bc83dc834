// The queue screen's rules as tables and its card rendered to markup.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "svelte/server";
import QueueCard from "$lib/queue/QueueCard.svelte";
import {
  PAY_ARM_MS,
  cardOffer,
  elapsed,
  itemGroups,
  matchesSearch,
  pagingLine,
  paidWarning,
  queueCounts,
  unionUnpaid,
  unpaidDays,
  visibleQueue,
  type QueueEntry,
  type UnpaidOrder,
} from "$lib/queue/queue";
import { ConfirmArm } from "$lib/order-entry/timers.svelte";
import { formatMoney } from "$lib/money";
import { text } from "../fixtures";
import { NOW, entry, item, order } from "./fixtures";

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
