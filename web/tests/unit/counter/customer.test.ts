// The package customer's card: its warning and a past order put in the basket again.

import { describe, expect, it } from "vitest";
import {
  customerWarning,
  repeatOrder,
  type CustomerCard,
} from "$lib/counter/customer";
import type { Menu } from "$lib/order-entry/menu";
import { cartLine as line } from "../fixtures";

describe("the customer card", () => {
  const menu: Menu = {
    categories: [
      {
        id: 1,
        name: "İçecekler",
        station: "bar",
        sort_order: 1,
        is_active: true,
      },
    ],
    items: [
      {
        id: 10,
        name: "Çay",
        price: 15,
        category_id: 1,
        is_available: true,
        is_box_menu: false,
        business_id: 2,
        image_local: null,
        image_url: null,
        sort_order: 0,
        modifier_groups: [],
      },
    ],
  } as Menu;
  const past = (
    items: { menu_item_id: number | null; name: string; qty: number }[],
  ) => ({
    order_no: 12,
    total: 50,
    created_at: "2026-01-01T10:00:00Z",
    items,
  });

  it.each([
    [
      [{ menu_item_id: 10, name: "Çay (eski)", qty: 3 }],
      1,
      "Sepete 1 kalem eklendi.",
    ],
    [
      [
        { menu_item_id: 10, name: "Çay", qty: 2 },
        { menu_item_id: 99, name: "Kalkan", qty: 1 },
        { menu_item_id: null, name: "Serbest", qty: 1 },
      ],
      1,
      "Sepete 1 kalem eklendi, 2 kalem güncel menüde yok (atlandı).",
    ],
    [
      [{ menu_item_id: 99, name: "Kalkan", qty: 1 }],
      0,
      "Sepete 0 kalem eklendi, 1 kalem güncel menüde yok (atlandı).",
    ],
    [[], 0, null],
  ])("repeat %#", (items, added, toast) => {
    const r = repeatOrder(menu, past(items), "paket");
    expect(r.lines).toHaveLength(added);
    expect(r.toast).toBe(toast);
  });

  it("a repeated line takes today's name and price, the past quantity and the bar station", () => {
    const [l] = repeatOrder(
      menu,
      past([{ menu_item_id: 10, name: "eski", qty: 3 }]),
      "paket",
    ).lines;
    expect(l).toMatchObject({
      name: "Çay",
      unit_price: 15,
      qty: 3,
      station: "bar",
      business_id: 2,
      modifiers: [],
      line_note: null,
    });
  });

  const card = (flags: CustomerCard["flags"]): CustomerCard => ({
    name: null,
    order_count: 0,
    last_orders: [],
    flags,
  });
  it.each([
    [null, null],
    [
      {
        is_blacklisted: true,
        require_prepaid: true,
        failed_deliveries: 2,
        note: "küfür",
      },
      "Bu numara kara listede: küfür",
    ],
    [
      {
        is_blacklisted: true,
        require_prepaid: false,
        failed_deliveries: 0,
        note: null,
      },
      "Bu numara kara listede.",
    ],
    [
      {
        is_blacklisted: false,
        require_prepaid: true,
        failed_deliveries: 2,
        note: null,
      },
      "Bu müşteriden peşin ödeme istenmeli (2 geçmiş teslim sorunu)",
    ],
    [
      {
        is_blacklisted: false,
        require_prepaid: true,
        failed_deliveries: 0,
        note: null,
      },
      "Bu müşteriden peşin ödeme istenmeli.",
    ],
    [
      {
        is_blacklisted: false,
        require_prepaid: false,
        failed_deliveries: 3,
        note: null,
      },
      null,
    ],
  ])("warning %#", (flags, text) => {
    expect(customerWarning(card(flags))).toBe(text);
  });
});
