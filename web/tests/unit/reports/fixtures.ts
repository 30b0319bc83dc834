// The report records shared by the report tests.
import { type BreakdownRow } from "$lib/reports/business";
import { type EndOfDayReport } from "$lib/reports/report";

export function breakdown(over: Partial<BreakdownRow>): BreakdownRow {
  return {
    business_id: 1,
    name: "",
    short_code: "",
    color: "",
    gross_cents: 0,
    discount_cents: 0,
    net_cents: 0,
    refund_cents: 0,
    cost_cents: 0,
    profit_cents: 0,
    qty: 0,
    order_count: 0,
    unknown_cost_qty: 0,
    ...over,
  };
}

export function report(over: Partial<EndOfDayReport> = {}): EndOfDayReport {
  return {
    day: "2026-12-14",
    order_count: 0,
    total_revenue: 0,
    net_revenue: 0,
    cash_revenue: 0,
    card_revenue: 0,
    meal_card_revenue: 0,
    meal_card_providers: [],
    account_revenue: 0,
    account_count: 0,
    paket_count: 0,
    paket_revenue: 0,
    products: [],
    refund_total: 0,
    refund_count: 0,
    refund_cash: 0,
    refund_card: 0,
    refunds: [],
    personnel_items: [],
    bedelsiz_items: [],
    waste_items: [],
    waste_cost: 0,
    seating: null,
    unverified_payments: [],
    unverified_total: 0,
    write_offs: [],
    loss_total: 0,
    ...over,
  };
}
