// Cart lines: making them, merging the same line, the changes the cart panel reports, totals, and the order lines
// the commands take.

import { lineTotal, sameLine, type CartLine } from "$lib/basket";
import { round2 } from "$lib/money";
import type { NewOrderItemInput, SelectedModifier } from "$lib/commands/types";
import { isDrinkItem, stationOf, type Menu, type MenuItem } from "./menu";

export type ServiceType = "dinein" | "paket";

/** What the host's checkout body and footer are drawn with; `close` closes unless a submission runs. */
export interface CheckoutContext {
  lines: CartLine[];
  subtotal: number;
  totalQty: number;
  close: () => void;
}

export const QTY_MIN = 1;
export const QTY_MAX = 99;

export function newTempId(): string {
  return crypto.randomUUID();
}

export interface MenuLineParts {
  qty?: number;
  modifiers?: SelectedModifier[];
  note?: string | null;
  serviceType?: ServiceType;
}

/** A line of a menu item: its price, its category's station (else "kitchen") and its business. */
export function menuLine(
  menu: Menu,
  item: MenuItem,
  parts: MenuLineParts = {},
): CartLine {
  const note = (parts.note ?? "").trim();
  return {
    temp_id: newTempId(),
    menu_item_id: item.id,
    name: item.name,
    qty: parts.qty ?? 1,
    unit_price: item.price,
    modifiers: parts.modifiers ?? [],
    line_note: note === "" ? null : note,
    station: stationOf(menu, item),
    service_type: parts.serviceType ?? "dinein",
    business_id: item.business_id ?? null,
    is_drink: isDrinkItem(menu, item),
  };
}

/** The box menu's free drink. The record's `id` stays unset: the drink is an item, not an option. */
export function drinkModifier(
  drinkName: string,
  menuItemId: number | null,
): SelectedModifier {
  return {
    name: `Yanında: ${drinkName}`,
    price_delta: 0,
    menu_item_id: menuItemId,
  } as SelectedModifier;
}

/** Puts a line into the cart: the same line grows by the new quantity, another one is appended. */
export function addToCart(
  lines: readonly CartLine[],
  line: CartLine,
): { lines: CartLine[]; index: number } {
  const at = lines.findIndex((l) => sameLine(l, line));
  if (at < 0) return { lines: [...lines, line], index: lines.length };
  const next = lines.slice();
  next[at] = { ...lines[at], qty: lines[at].qty + line.qty };
  return { lines: next, index: at };
}

/** A change of the cart, and the undo label to record before it (null: nothing to record). */
export interface CartChange {
  lines: CartLine[];
  undoLabel: string | null;
}

export function changeQty(
  lines: readonly CartLine[],
  tempId: string,
  qty: number,
): CartChange {
  const line = lines.find((l) => l.temp_id === tempId);
  if (!line || line.qty === qty)
    return { lines: lines.slice(), undoLabel: null };
  return {
    lines: lines.map((l) => (l.temp_id === tempId ? { ...l, qty } : l)),
    undoLabel:
      qty < line.qty ? `${line.name} adedi ${line.qty} → ${qty}` : null,
  };
}

export function removeLine(
  lines: readonly CartLine[],
  tempId: string,
): CartChange {
  const line = lines.find((l) => l.temp_id === tempId);
  if (!line) return { lines: lines.slice(), undoLabel: null };
  return {
    lines: lines.filter((l) => l.temp_id !== tempId),
    undoLabel: `${line.name} silindi`,
  };
}

export function clearCart(lines: readonly CartLine[]): CartChange {
  return {
    lines: [],
    undoLabel: lines.length > 0 ? `${lines.length} kalem temizlendi` : null,
  };
}

export function setNote(
  lines: readonly CartLine[],
  tempId: string,
  note: string | null,
): CartLine[] {
  return lines.map((l) =>
    l.temp_id === tempId ? { ...l, line_note: note } : l,
  );
}

export function toggleServiceType(
  lines: readonly CartLine[],
  tempId: string,
): CartLine[] {
  return lines.map((l) =>
    l.temp_id === tempId
      ? {
          ...l,
          service_type:
            (l.service_type ?? "dinein") === "paket" ? "dinein" : "paket",
        }
      : l,
  );
}

/** Course 1 ("now") and 2 ("later") of a table order. */
export function toggleCourse(
  lines: readonly CartLine[],
  tempId: string,
): CartLine[] {
  return lines.map((l) =>
    l.temp_id === tempId ? { ...l, course: (l.course ?? 1) > 1 ? 1 : 2 } : l,
  );
}

export function cartTotals(lines: readonly CartLine[]): {
  subtotal: number;
  totalQty: number;
} {
  let subtotal = 0;
  let totalQty = 0;
  for (const l of lines) {
    subtotal += lineTotal(l);
    totalQty += l.qty;
  }
  return { subtotal: round2(subtotal), totalQty };
}

/** A quantity typed on the cart's keypad: rounded and held to 1..99. */
export function keypadQty(value: number): number {
  if (!Number.isFinite(value)) return QTY_MIN;
  return Math.min(QTY_MAX, Math.max(QTY_MIN, Math.round(value)));
}

export interface OrderLineOptions {
  /** Table orders send each line's course (1 unless set). */
  course?: boolean;
  /** Counter sales send each line's own method of an item-by-item split, else null. */
  payMethod?: (line: CartLine) => string | null;
}

/** The lines as the order commands take them. */
export function toOrderItems(
  lines: readonly CartLine[],
  options: OrderLineOptions = {},
): NewOrderItemInput[] {
  return lines.map((l) => {
    const item: NewOrderItemInput = {
      menu_item_id: l.menu_item_id,
      name: l.name,
      qty: l.qty,
      unit_price: l.unit_price,
      modifiers: l.modifiers.map((m) => ({ ...m })),
      line_note: l.line_note && l.line_note.trim() !== "" ? l.line_note : null,
      station: l.station,
      service_type: l.service_type === "paket" ? "paket" : "dinein",
    };
    if (options.course) item.course = (l.course ?? 1) > 1 ? 2 : 1;
    if (options.payMethod) item.pay_method = options.payMethod(l);
    return item;
  });
}

/** How a modifier reads under its line: "+ name" and, when it costs something, " (price)". */
export function modifierText(
  m: Pick<SelectedModifier, "name" | "price_delta">,
  money: (x: number) => string,
): string {
  const price = m.price_delta !== 0 ? ` (${money(m.price_delta)})` : "";
  return `+ ${m.name}${price}`;
}
