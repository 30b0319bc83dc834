// The free-text line ("Hızlı Ürün"): its fields, when it may be added, and the line it makes.

import type { CartLine } from "$lib/basket";
import { STATIONS, type Station } from "$lib/labels";
import { round2 } from "$lib/money";
import { drinkModifier, newTempId, type ServiceType } from "./lines";
import type { MenuItem } from "./menu";

export type QuickStation = Station;

export const QUICK_STATIONS = STATIONS;

export interface QuickFields {
  name: string;
  price: number;
  qty: number;
  station: QuickStation;
  boxMenu: boolean;
  drinkId: number | null;
  businessId: number | null;
}

/** The fields at the start and after each add: no business chosen in multi-business mode, else business 1. */
export function initialQuickFields(multiBusiness: boolean): QuickFields {
  return {
    name: "",
    price: 0,
    qty: 1,
    station: "kitchen",
    boxMenu: false,
    drinkId: null,
    businessId: multiBusiness ? null : 1,
  };
}

/** The keypad's price: never below 0. */
export const quickPrice = (value: number) =>
  Number.isFinite(value) ? Math.max(0, value) : 0;

/** The keypad's quantity: rounded, at least 1. */
export const quickQty = (value: number) =>
  Number.isFinite(value) ? Math.max(1, Math.round(value)) : 1;

export const quickLineTotal = (f: QuickFields) => round2(f.price * f.qty);

export function canAddQuick(
  f: QuickFields,
  ctx: {
    allowed: boolean;
    multiBusiness: boolean;
    drinks: readonly MenuItem[];
  },
): boolean {
  if (!ctx.allowed) return false;
  if (f.name.trim() === "" || !(f.price > 0) || !(f.qty > 0)) return false;
  if (f.boxMenu && ctx.drinks.length > 0 && f.drinkId === null) return false;
  if (ctx.multiBusiness && f.businessId === null) return false;
  return true;
}

export function quickLine(
  f: QuickFields,
  serviceType: ServiceType,
  drinks: readonly MenuItem[],
): CartLine {
  const drink = f.boxMenu ? drinks.find((d) => d.id === f.drinkId) : undefined;
  return {
    temp_id: newTempId(),
    menu_item_id: null,
    name: f.name.trim(),
    qty: f.qty,
    unit_price: f.price,
    // The quick item's drink is a note for the kitchen, not a sale of the drink item.
    modifiers: drink ? [drinkModifier(drink.name, null)] : [],
    line_note: null,
    station: f.station,
    service_type: serviceType,
    business_id: f.businessId ?? 1,
    is_drink: false,
  };
}
