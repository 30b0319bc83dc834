// The day tests' records: an open day and its report.

import type { Day, DayReport } from "$lib/day/day";

export const day = (over: Partial<Day> = {}): Day => ({
  id: 1,
  z_no: 1,
  opened_at: "2026-12-16T07:00:00Z",
  closed_at: null,
  opening_float: 500,
  ...over,
});

export const report: DayReport = {
  day: "2026-12-16",
  order_count: 3,
  total_revenue: 180,
  refund_total: 10,
  net_revenue: 170,
  cash_revenue: 50,
  card_revenue: 130,
  ar_cash_collected: 20,
  tip_cash: 5,
  cash_movements_net: -15.5,
  refund_cash: 10,
  products: [
    { name: "Ayran", qty: 4, revenue: 60 },
    { name: "Adana", qty: 1, revenue: 120 },
  ],
};
