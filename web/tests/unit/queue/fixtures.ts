// The queue tests' records: an entry of the list and an order with its items, at a fixed now.

import type {
  OrderDetail,
  OrderDetailItem,
  QueueEntry,
} from "$lib/queue/queue";

export const NOW = Date.parse("2026-03-10T12:00:00Z");

export const entry = (over: Partial<QueueEntry> = {}): QueueEntry => ({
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

export const item = (over: Partial<OrderDetailItem> = {}): OrderDetailItem => ({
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

export const order = (over: Partial<OrderDetail> = {}): OrderDetail => ({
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
