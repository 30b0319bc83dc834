// The refund order shared by the refund tests.
import { type RefundOrder } from "$lib/refund/refund";

export function order(over: Partial<RefundOrder> = {}): RefundOrder {
  return {
    local_id: 12,
    local_order_ref: "POS-0012",
    subtotal: 150,
    discount_applied: 15,
    total: 135,
    refunded_total: 0,
    items: [
      {
        local_id: 1,
        name_snapshot: "Pide",
        qty: 2,
        line_total: 100,
        menu_item_id: 9,
      },
      {
        local_id: 2,
        name_snapshot: "Çay",
        qty: 5,
        line_total: 50,
        menu_item_id: null,
      },
    ],
    ...over,
  };
}
