import { describe, expect, it } from "vitest";
import type { CartLine } from "$lib/basket";
import {
  amendChoices,
  amendButtonLabel,
  billPrintStale,
  billTitle,
  bundleUsageText,
  campaignDiscount,
  dupeKey,
  dupeMessage,
  leaveQuestion,
  mayVoid,
  moveTargets,
  orderLineText,
  parseSessionId,
  reminderState,
  remoteBadge,
  sendLines,
  stepCategory,
  waiterName,
} from "$lib/tables/bill";
import type { TableRow } from "$lib/tables/map";
import { bill, cartLine, table } from "../fixtures";

// Lines with a business, so the lines as sent can show it is left behind.
const line = (over: Partial<CartLine> = {}) =>
  cartLine({ business_id: 2, ...over });

describe("the route's session id", () => {
  it.each([
    ["12", 12],
    ["abc", null],
    ["", null],
    ["Infinity", null],
    [undefined, null],
  ])("%s gives %s", (param, id) => expect(parseSessionId(param)).toBe(id));
});

describe("the lines as sent", () => {
  it("fill course and service type and leave the business behind", () => {
    expect(
      sendLines([line(), line({ course: 2, service_type: "paket" })]),
    ).toEqual([
      {
        menu_item_id: 1,
        name: "Köfte",
        qty: 1,
        unit_price: 120,
        modifiers: [],
        line_note: null,
        station: "kitchen",
        course: 1,
        service_type: "dinein",
      },
      expect.objectContaining({ course: 2, service_type: "paket" }),
    ]);
  });
});

describe("who may void", () => {
  it.each([
    [true, null, true],
    [true, { can_void: null }, true],
    [true, { can_void: true }, true],
    [true, { can_void: false }, false],
    [false, null, false],
    [false, { can_void: true }, false],
  ])("cap_void %s, cashier %j: %s", (cap, cashier, allowed) => {
    expect(mayVoid({ cap_void: cap }, cashier)).toBe(allowed);
  });
});

describe("duplicate warning texts", () => {
  it("keys by table and Turkish lower case", () => {
    expect(dupeKey(5, "  IZGARA Köfte ")).toBe("5:ızgara köfte");
    expect(dupeKey(5, "İçli")).toBe(dupeKey(5, "içli"));
  });
  it.each([
    ["garson", "garson"],
    ["pos", "başka kasa"],
    ["qr", "QR"],
    ["web", "QR"],
  ])("source %s reads %s", (source, word) => {
    expect(dupeMessage({ source, name: "Ayran", order_no: 14, qty: 2 })).toBe(
      `"Ayran" bu masaya ${word} siparişinde (#14, 2 adet) zaten geldi — çift olabilir.`,
    );
  });
  it.each([
    ["qr", "QR Müşteri"],
    ["pos", "Diğer Kasa"],
    ["garson", "Garson"],
    ["tablet", "Garson"],
  ])("remote source %s has the badge %s", (s, b) =>
    expect(remoteBadge(s)).toBe(b),
  );
});

describe("the bill's texts", () => {
  it("titles with the label when there is one", () => {
    expect(billTitle(null)).toBe("Adisyon");
    expect(billTitle(bill())).toBe("Masa 5");
    expect(billTitle(bill({ table_label: "Bahçe" }))).toBe("Masa 5 · Bahçe");
  });
  it("writes lines with their modifiers", () => {
    const l = {
      local_id: 1,
      qty: 2,
      name_snapshot: "Köfte",
      line_total: 240,
      status: "open",
    };
    expect(orderLineText(l)).toBe("2× Köfte");
    expect(
      orderLineText({
        ...l,
        modifiers: [{ name: "Acılı" }, { name: "Soğansız" }],
      }),
    ).toBe("2× Köfte (Acılı, Soğansız)");
  });
  it("counts quantities, not lines, when asking to leave", () => {
    expect(
      leaveQuestion([line({ qty: 3 }), line({ name: "Çay", qty: 2 })]),
    ).toBe(
      "Sepette mutfağa gönderilmemiş 5 kalem var. Çıkarsanız bu kalemler silinir.",
    );
  });
  it("finds the waiter in the staff list", () => {
    const staff = [{ id: 3, name: "Ali" }];
    expect(waiterName(bill({ waiter_staff_id: 3 }), staff)).toBe("Ali");
    expect(waiterName(bill({ waiter_staff_id: 4 }), staff)).toBeNull();
    expect(waiterName(bill(), staff)).toBeNull();
  });
  it.each([
    [{ included_qty: 2, limit: null, extra_qty: 0 }, "2 dahil (0₺)"],
    [{ included_qty: 2, limit: 4, extra_qty: 0 }, "2 dahil (0₺) / 4"],
    [
      { included_qty: 4, limit: 4, extra_qty: 1 },
      "4 dahil (0₺) / 4 · 1 ekstra",
    ],
  ])("bundle usage %j reads %s", (u, text) => {
    expect(bundleUsageText({ included_item_id: 1, name: "Ayran", ...u })).toBe(
      text,
    );
  });
  it("marks a passed reminder", () => {
    const now = Date.parse("2026-03-01T12:00:00Z");
    expect(reminderState("2026-03-01T11:59:00Z", now)).toEqual({
      due: true,
      title: "Hatırlatma zamanı geçti",
    });
    expect(reminderState("2026-03-01T12:30:00Z", now)).toEqual({
      due: false,
      title: "Hatırlatma",
    });
    expect(reminderState(null, now)).toBeNull();
  });
});

describe("the printed bill's staleness", () => {
  const order = (created_at: string, status = "open") => ({
    local_id: 1,
    local_order_ref: "A-1",
    status,
    created_at,
    items: [],
  });
  const printed = "2026-03-01T12:00:00Z";
  it.each([
    [
      "never printed",
      bill({ orders: [order("2026-03-01T13:00:00Z")] }),
      0,
      false,
    ],
    [
      "an unreadable print time",
      bill({ bill_printed_at: "x", orders: [order("2026-03-01T13:00:00Z")] }),
      0,
      false,
    ],
    [
      "orders before the print",
      bill({
        bill_printed_at: printed,
        orders: [order("2026-03-01T11:00:00Z")],
      }),
      0,
      false,
    ],
    [
      "an order after the print",
      bill({
        bill_printed_at: printed,
        orders: [order("2026-03-01T12:01:00Z")],
      }),
      0,
      true,
    ],
    [
      "only a voided order after it",
      bill({
        bill_printed_at: printed,
        orders: [order("2026-03-01T12:01:00Z", "void")],
      }),
      0,
      false,
    ],
    ["lines in the cart", bill({ bill_printed_at: printed }), 1, true],
  ])("%s", (_n, b, cart, stale) => expect(billPrintStale(b, cart)).toBe(stale));
});

describe("the line dialog", () => {
  it.each([
    [1, [0]],
    [3, [0, 1, 2]],
  ])("a line of %i offers %j", (qty, choices) =>
    expect(amendChoices(qty)).toEqual(choices),
  );
  it("names the confirm button by the new quantity", () => {
    expect(amendButtonLabel(0)).toBe("Kalemi iptal et");
    expect(amendButtonLabel(2)).toBe("Adedi 2 yap");
  });
  it("offers the other open bills as targets", () => {
    const t = (o: Partial<TableRow>) =>
      table({ table_no: "1", capacity: 0, status: "occupied", ...o });
    expect(
      moveTargets(
        [
          t({ open_session_id: 10 }),
          t({ table_no: "7", open_session_id: 11, open_total: 50 }),
          t({ label: "Bahçe 2", open_session_id: 12 }),
          t({}),
        ],
        10,
      ),
    ).toEqual([
      { sessionId: 11, label: "Masa 7", total: 50 },
      { sessionId: 12, label: "Masa Bahçe 2", total: 0 },
    ]);
  });
});

describe("the campaign line", () => {
  it.each([
    [null, false, null],
    [{ discount_cents: 0 }, false, null],
    [{ discount_cents: 1250 }, false, 12.5],
    [{ discount_cents: 1250 }, true, null],
    [{ discount_cents: 0.4 }, false, null],
  ])("quote %j with coupon %s shows %s", (q, coupon, shown) => {
    expect(campaignDiscount(q, coupon)).toBe(shown);
  });
});

describe("walking the categories with the keys", () => {
  const order = [null, 4, 2, 9];
  it.each([
    [null, 1, 4],
    [4, 1, 2],
    [9, 1, 9],
    [null, -1, null],
    [2, -1, 4],
    [77, 1, 4],
  ] as const)("from %s by %i goes to %s", (from, step, to) => {
    expect(stepCategory(order, from, step)).toBe(to);
  });
});
