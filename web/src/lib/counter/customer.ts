// The package customer of the counter: the card the cloud keeps for a telephone number, its warning, and a past
// order of that number put in the basket again.

import type { CartLine } from "$lib/basket";
import { menuLine } from "$lib/order-entry/lines";
import type { Menu } from "$lib/order-entry/menu";

export interface PastOrder {
  order_no: number;
  total: number | null;
  created_at: string;
  items: { menu_item_id: number | null; name: string; qty: number }[];
}

export interface CustomerCard {
  name: string | null;
  order_count: number;
  last_orders: PastOrder[];
  flags: {
    is_blacklisted: boolean;
    require_prepaid: boolean;
    failed_deliveries: number;
    note: string | null;
  } | null;
}

/** The warning a looked-up number carries, if any. */
export function customerWarning(card: CustomerCard | null): string | null {
  const f = card?.flags;
  if (!f) return null;
  if (f.is_blacklisted)
    return f.note
      ? `Bu numara kara listede: ${f.note}`
      : "Bu numara kara listede.";
  if (f.require_prepaid)
    return f.failed_deliveries > 0
      ? `Bu müşteriden peşin ödeme istenmeli (${f.failed_deliveries} geçmiş teslim sorunu)`
      : "Bu müşteriden peşin ödeme istenmeli.";
  return null;
}

/** "Tekrarla": the past items still on the menu, at today's name and price. */
export function repeatOrder(
  menu: Menu,
  order: PastOrder,
  serviceType: "dinein" | "paket",
): { lines: CartLine[]; toast: string | null } {
  const lines: CartLine[] = [];
  let skipped = 0;
  for (const past of order.items) {
    const item =
      past.menu_item_id === null
        ? undefined
        : menu.items.find((i) => i.id === past.menu_item_id);
    if (!item) {
      skipped++;
      continue;
    }
    lines.push(menuLine(menu, item, { qty: past.qty, serviceType }));
  }
  const added = lines.length;
  const toast =
    skipped > 0
      ? `Sepete ${added} kalem eklendi, ${skipped} kalem güncel menüde yok (atlandı).`
      : added > 0
        ? `Sepete ${added} kalem eklendi.`
        : null;
  return { lines, toast };
}

/** The digits of a phone number, the lookup's key. */
export const phoneDigits = (phone: string) => phone.replace(/\D/g, "");
