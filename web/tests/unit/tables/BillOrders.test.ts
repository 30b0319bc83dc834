// The bill's orders rendered to markup: what they show, what they offer, and that no text from the cloud, an
// operator or an order is ever taken as markup.
import { describe, expect, it } from "vitest";
import { render } from "svelte/server";
import BillOrders from "$lib/tables/BillOrders.svelte";
import type { SessionView } from "$lib/tables/bill";
import { HOSTILE, bill, markup, text } from "../fixtures";

const orders = (b: SessionView, canVoid = true) =>
  render(BillOrders, {
    props: {
      bill: b,
      bundleUsage: [],
      canVoid,
      onreprint: () => {},
      onrefund: () => {},
      onvoid: () => {},
      online: () => {},
    },
  }).body;

const withOrders = bill({
  subtotal: 240,
  remote_total: 30,
  orders: [
    {
      local_id: 1,
      local_order_ref: "POS-0001",
      status: "open",
      created_at: "2026-03-01T10:05:00Z",
      items: [
        {
          local_id: 11,
          qty: 2,
          name_snapshot: "Köfte",
          line_total: 240,
          status: "open",
          modifiers: [{ name: "Acılı" }],
        },
        {
          local_id: 12,
          qty: 1,
          name_snapshot: "Çay",
          line_total: 20,
          status: "void",
        },
      ],
    },
    {
      local_id: 2,
      local_order_ref: "POS-0002",
      status: "void",
      created_at: "2026-03-01T10:06:00Z",
      items: [
        {
          local_id: 21,
          qty: 1,
          name_snapshot: "Ayran",
          line_total: 30,
          status: "void",
        },
      ],
    },
  ],
  remote_orders: [
    {
      server_id: 7,
      order_no: 44,
      source: "qr",
      total: 30,
      customer_note: "acele",
      items: [
        { qty: 1, name_snapshot: "Ayran", line_note: "buzsuz", line_total: 30 },
      ],
    },
  ],
});

const count = (html: string, label: string) =>
  markup(html).split(label).length - 1;

describe("the bill's orders", () => {
  it("lists the total, the remote orders and the bill's orders", () => {
    const t = text(orders(withOrders));
    expect(t).toContain("Toplam 270,00 ₺");
    expect(t).toContain(
      "#44 QR Müşteri 30,00 ₺ 1× Ayran (buzsuz) 30,00 ₺ acele",
    );
    expect(t).toContain("2× Köfte (Acılı)");
    expect(t).toContain("POS-0002 İptal");
  });

  it("offers nothing on a voided order or line, and only the ticket copy without void rights", () => {
    const allowed = orders(withOrders, true);
    expect(count(allowed, "Fişi tekrar bas (SURET)")).toBe(1);
    expect(count(allowed, "Siparişi iptal et")).toBe(1);
    expect(count(allowed, "İade (para iadesi)")).toBe(1);
    expect(count(allowed, 'aria-label="Kalemi düzelt / iptal et / taşı"')).toBe(
      1,
    );
    const barred = orders(withOrders, false);
    expect(count(barred, "Fişi tekrar bas (SURET)")).toBe(1);
    expect(count(barred, "Siparişi iptal et")).toBe(0);
    expect(count(barred, "İade (para iadesi)")).toBe(0);
    expect(count(barred, "Kalemi düzelt")).toBe(0);
  });

  it("says so when nothing was sent yet", () => {
    expect(text(orders(bill()))).toContain(
      "Henüz mutfağa gönderilmiş sipariş yok.",
    );
  });

  it("never takes order, note or cloud texts as markup", () => {
    const html = orders(
      bill({
        orders: [
          {
            local_id: 1,
            local_order_ref: HOSTILE,
            status: "open",
            created_at: "x",
            items: [
              {
                local_id: 1,
                qty: 1,
                name_snapshot: HOSTILE,
                line_total: 1,
                status: "open",
                modifiers: [{ name: HOSTILE }],
              },
            ],
          },
        ],
        remote_orders: [
          {
            server_id: 1,
            order_no: HOSTILE,
            source: HOSTILE,
            total: 1,
            customer_note: HOSTILE,
            items: [
              {
                qty: 1,
                name_snapshot: HOSTILE,
                line_note: HOSTILE,
                line_total: 1,
              },
            ],
          },
        ],
      }),
    );
    expect(html).not.toContain("<img");
    expect(text(html)).toContain(HOSTILE);
  });
});
