// The business comparison: rows joined to every active business, margins and hints, the payment × product table,
// unit price ranges and the in-menu counts. Amounts arrive in kuruş.

import { methodName } from "$lib/labels";
import type { Business } from "$lib/commands/types";
import { centsToLira, formatMoney } from "$lib/money";
import { turkishOrder } from "$lib/collate";

export interface BreakdownRow {
  business_id: number;
  name: string;
  short_code: string;
  color: string;
  gross_cents: number;
  discount_cents: number;
  net_cents: number;
  refund_cents: number;
  cost_cents: number;
  profit_cents: number;
  qty: number;
  order_count: number;
  unknown_cost_qty: number;
}

export interface SettlementRow {
  business_id: number;
  short_code: string;
  name: string;
  color: string;
  cash_cents: number;
  non_cash_cents: number;
}

export interface ProductProfitRow {
  business_id: number;
  business_code: string;
  menu_item_id: number | null;
  name: string;
  qty: number;
  revenue_cents: number;
  cost_cents: number;
  cost_unknown: boolean;
  profit_cents: number;
  unit_min_cents: number | null;
  unit_max_cents: number | null;
}

export interface CrossBasket {
  total_orders: number;
  cross_orders: number;
  cross_avg_basket_cents: number;
  single_avg_basket_cents: number;
  cross_revenue_share_pct: [unknown, string, number | null][];
}

export interface CrossAmends {
  rows: {
    created_at: string;
    staff_name: string | null;
    from_business: string;
    to_business: string;
    amount_cents: number;
    reason: string | null;
  }[];
  net_shift: [string, number][];
}

export interface BusinessStaffRow {
  staff_id: number | null;
  staff_name: string;
  business_id: number;
  business_code: string;
  business_name: string;
  qty: number;
  order_count: number;
  net_cents: number;
}

export interface BusinessConsumptionRow {
  business_id: number;
  business_code: string;
  business_name: string;
  name: string;
  qty: number;
  amount_cents: number;
}

export interface CompanionRow {
  menu_item_id: number | null;
  name: string;
  business_code: string;
  business_name: string;
  in_menu_qty: number;
  standalone_qty: number;
  total_qty: number;
}

export interface PaymentRow {
  business_id: number;
  menu_item_id: number | null;
  name: string;
  method: string;
  qty: number;
  revenue_cents: number;
}

/** Kuruş shown as lira. */
export const cents = (c: number) => formatMoney(centsToLira(c));

export const pct = (v: number) => `%${Math.round(v)}`;

export interface ComparisonRow {
  id: number;
  name: string;
  short_code: string;
  color: string | null;
  kinds: number;
  qty: number;
  net: number;
  cost: number;
  profit: number;
  orders: number;
  margin: number;
  avgBasket: number;
  warning: boolean;
  hint: string | null;
}

const ZERO_ROW = {
  gross_cents: 0,
  discount_cents: 0,
  net_cents: 0,
  refund_cents: 0,
  cost_cents: 0,
  profit_cents: 0,
  qty: 0,
  order_count: 0,
  unknown_cost_qty: 0,
};

/** Every active business in ascending id, with its breakdown row or zeros. */
export function comparisonRows(
  businesses: readonly Business[],
  breakdown: readonly BreakdownRow[],
  products: readonly ProductProfitRow[],
): ComparisonRow[] {
  return businesses
    .filter((b) => b.is_active)
    .sort((a, b) => a.id - b.id)
    .map((b) => {
      const row = breakdown.find((r) => r.business_id === b.id) ?? ZERO_ROW;
      const net = row.net_cents - row.refund_cents;
      const margin = net !== 0 ? (row.profit_cents / net) * 100 : 0;
      let hint: string | null = null;
      if (net === 0)
        hint =
          row.qty > 0
            ? "Satış var ama tutar 0 — bu işletmenin ürünlerinde fiyat girilmemiş."
            : "Bu aralıkta satış yok. Ürünler ekranından bu işletmeye ürün atandığından emin olun.";
      return {
        id: b.id,
        name: b.name,
        short_code: b.short_code ?? "",
        color: b.color,
        kinds: products.filter((p) => p.business_id === b.id).length,
        qty: row.qty,
        net,
        cost: row.cost_cents,
        profit: row.profit_cents,
        orders: row.order_count,
        margin,
        avgBasket: row.order_count > 0 ? net / row.order_count / 100 : 0,
        warning: net > 0 && margin < -100,
        hint,
      };
    });
}

export const unknownCostQty = (breakdown: readonly BreakdownRow[]) =>
  breakdown.reduce((s, r) => s + (r.unknown_cost_qty || 0), 0);

/** The unit price: the real range when a product sold at more than one price, else revenue per unit. */
export function unitPrice(p: ProductProfitRow): {
  text: string;
  range: boolean;
} {
  const lo = p.unit_min_cents;
  const hi = p.unit_max_cents;
  if (
    lo !== null &&
    lo !== undefined &&
    hi !== null &&
    hi !== undefined &&
    lo !== hi
  )
    return { text: `${cents(lo)}–${cents(hi)}`, range: true };
  return {
    text: formatMoney(p.qty !== 0 ? p.revenue_cents / p.qty / 100 : 0),
    range: false,
  };
}

export const productMargin = (p: ProductProfitRow) =>
  p.revenue_cents === 0 ? "—" : pct((p.profit_cents / p.revenue_cents) * 100);

/** A count inside menus: a whole number as it is, else two decimals with a decimal comma. */
export function menuQty(q: number): string {
  return Number.isInteger(q) ? String(q) : q.toFixed(2).replace(".", ",");
}

export const methodLabel = (m: string) => methodName(m, ["account"]);

const collator = turkishOrder;

export interface PaymentGroup {
  business_id: number;
  name: string;
  total: number;
  cells: Record<string, { qty: number; cents: number }>;
}

export interface PaymentTable {
  methods: string[];
  groups: PaymentGroup[];
  totals: Record<string, { qty: number; cents: number }>;
}

/** Rows of one business (all without a choice) grouped per business and product, methods in Turkish order. */
export function paymentTable(
  rows: readonly PaymentRow[],
  businessId: number | null,
): PaymentTable {
  const shown = rows.filter(
    (r) => businessId === null || r.business_id === businessId,
  );
  const groups = new Map<string, PaymentGroup>();
  const totals: PaymentTable["totals"] = {};
  const methods = new Set<string>();
  for (const r of shown) {
    const key = `${r.business_id}\u0000${r.menu_item_id ?? r.name}\u0000${r.name}`;
    let g = groups.get(key);
    if (!g) {
      g = { business_id: r.business_id, name: r.name, total: 0, cells: {} };
      groups.set(key, g);
    }
    const cell = (g.cells[r.method] ??= { qty: 0, cents: 0 });
    cell.qty += r.qty;
    cell.cents += r.revenue_cents;
    g.total += r.revenue_cents;
    const t = (totals[r.method] ??= { qty: 0, cents: 0 });
    t.qty += r.qty;
    t.cents += r.revenue_cents;
    methods.add(r.method);
  }
  return {
    methods: [...methods].sort((a, b) =>
      collator.compare(methodLabel(a), methodLabel(b)),
    ),
    groups: [...groups.values()].sort((a, b) => b.total - a.total),
    totals,
  };
}

/** A method's cell: the amount and "×qty", or "—" without sales. */
export function paymentCell(
  cell: { qty: number; cents: number } | undefined,
): string {
  return cell ? `${cents(cell.cents)} ×${menuQty(cell.qty)}` : "—";
}

export const crossShare = (b: CrossBasket) =>
  b.total_orders > 0 ? pct((b.cross_orders / b.total_orders) * 100) : pct(0);

/** Signed with "+" when not negative. */
export const signedCents = (c: number) => (c >= 0 ? `+${cents(c)}` : cents(c));
