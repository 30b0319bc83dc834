// Basket lines as the screens hold them, their totals and the identities by which lines merge.

import { round2 } from "./money";
import type { SelectedModifier } from "./commands/types";

export interface CartLine {
  temp_id: string;
  menu_item_id: number | null;
  name: string;
  qty: number;
  unit_price: number;
  modifiers: SelectedModifier[];
  line_note: string | null;
  station: string;
  business_id: number | null;
  is_drink: boolean;
  course?: number;
  service_type?: "dinein" | "paket";
}

type Priced = Pick<CartLine, "qty" | "unit_price"> & {
  modifiers?: Pick<SelectedModifier, "price_delta" | "qty">[];
};

/** qty × (unit price + each modifier's price × its quantity); a modifier without a quantity counts once. */
export function lineTotal(line: Priced): number {
  let extras = 0;
  for (const m of line.modifiers ?? []) {
    const q = m.qty === undefined || m.qty === null ? 1 : m.qty > 0 ? m.qty : 0;
    extras += m.price_delta * q;
  }
  return round2(line.qty * (line.unit_price + extras));
}

export function modifierSignature(
  modifiers: readonly Pick<SelectedModifier, "name" | "price_delta" | "qty">[],
): string {
  return modifiers
    .map((m) =>
      [m.name, String(m.price_delta), String(m.qty ?? 1)].join("\u0000"),
    )
    .sort()
    .join("");
}

type Identity = Pick<
  CartLine,
  | "menu_item_id"
  | "name"
  | "unit_price"
  | "line_note"
  | "course"
  | "service_type"
> & {
  modifiers: Pick<SelectedModifier, "name" | "price_delta" | "qty">[];
};

/** Whether two lines are the same product in the same form, and so merge into one. */
export function sameLine(a: Identity, b: Identity): boolean {
  return (
    a.menu_item_id === b.menu_item_id &&
    a.name === b.name &&
    a.unit_price === b.unit_price &&
    (a.line_note || null) === (b.line_note || null) &&
    (a.course ?? 1) === (b.course ?? 1) &&
    (a.service_type ?? "dinein") === (b.service_type ?? "dinein") &&
    modifierSignature(a.modifiers) === modifierSignature(b.modifiers)
  );
}

/** The basket's content without its order: a coupon checked against it holds while this stays the same. */
export function basketSignature(
  lines: readonly (Pick<
    CartLine,
    "menu_item_id" | "name" | "qty" | "unit_price" | "service_type"
  > & {
    modifiers: Pick<SelectedModifier, "name" | "price_delta" | "qty">[];
  })[],
): string {
  return lines
    .map((l) =>
      [
        l.menu_item_id ?? l.name,
        l.qty,
        l.unit_price,
        l.service_type ?? "dinein",
        modifierSignature(l.modifiers),
      ].join(":"),
    )
    .sort()
    .join("|");
}
