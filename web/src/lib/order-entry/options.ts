// The option dialog of an item with modifier groups or a box menu's free drink: its choices, when it is complete,
// its price and the line it adds.

import { lineTotal, type CartLine } from "$lib/basket";
import type { SelectedModifier } from "$lib/commands/types";
import {
  drinkModifier,
  menuLine,
  QTY_MAX,
  QTY_MIN,
  type ServiceType,
} from "./lines";
import {
  groupsOf,
  type Menu,
  type MenuItem,
  type ModifierGroup,
  type ModifierOption,
} from "./menu";

export interface OptionsState {
  qty: number;
  note: string;
  serviceType: ServiceType;
  drinkId: number | null;
  /** Chosen option ids of each choice group, in the order they were chosen. */
  picked: Record<number, number[]>;
  /** Quantity of each option of the quantity groups. */
  counts: Record<number, number>;
}

export const isQtyGroup = (g: ModifierGroup) => g.type === "qty";
export const isSingleGroup = (g: ModifierGroup) => g.type === "single";

/** A quantity option's upper limit; none given means the stepper's own. */
export const optionMaxQty = (o: ModifierOption) =>
  o.max_qty !== null && o.max_qty !== undefined && o.max_qty > 0
    ? o.max_qty
    : QTY_MAX;

export function initialOptions(
  item: MenuItem,
  serviceType: ServiceType,
): OptionsState {
  const picked: Record<number, number[]> = {};
  const counts: Record<number, number> = {};
  for (const g of groupsOf(item)) {
    if (isQtyGroup(g)) {
      for (const o of g.options) counts[o.id] = o.is_default ? 1 : 0;
    } else {
      const defaults = g.options.filter((o) => o.is_default).map((o) => o.id);
      picked[g.id] = isSingleGroup(g) ? defaults.slice(0, 1) : defaults;
    }
  }
  return { qty: 1, note: "", serviceType, drinkId: null, picked, counts };
}

/** A tap on a choice option: a single group selects it alone; a multiple one toggles it within `max_select`. */
export function tapOption(
  state: OptionsState,
  group: ModifierGroup,
  optionId: number,
): OptionsState {
  const current = state.picked[group.id] ?? [];
  let next: number[];
  if (isSingleGroup(group)) next = [optionId];
  else if (current.includes(optionId))
    next = current.filter((id) => id !== optionId);
  else if (group.max_select > 0 && current.length >= group.max_select)
    return state;
  else next = [...current, optionId];
  return { ...state, picked: { ...state.picked, [group.id]: next } };
}

export function setOptionCount(
  state: OptionsState,
  option: ModifierOption,
  count: number,
): OptionsState {
  const c = Math.min(optionMaxQty(option), Math.max(0, Math.round(count)));
  return { ...state, counts: { ...state.counts, [option.id]: c } };
}

export function groupCount(state: OptionsState, group: ModifierGroup): number {
  if (isQtyGroup(group))
    return group.options.reduce((n, o) => n + (state.counts[o.id] ?? 0), 0);
  return (state.picked[group.id] ?? []).length;
}

export function groupNeeds(group: ModifierGroup): number {
  const min = group.min_select > 0 ? group.min_select : 0;
  return group.is_required ? Math.max(1, min) : min;
}

export const needsDrink = (item: MenuItem, drinks: readonly MenuItem[]) =>
  item.is_box_menu && drinks.length > 0;

export function groupsComplete(item: MenuItem, state: OptionsState): boolean {
  return groupsOf(item).every((g) => groupCount(state, g) >= groupNeeds(g));
}

export function isComplete(
  item: MenuItem,
  state: OptionsState,
  drinks: readonly MenuItem[],
): boolean {
  if (needsDrink(item, drinks) && state.drinkId === null) return false;
  return groupsComplete(item, state);
}

/** The footer's warning while the dialog is not complete. */
export function incompleteWarning(
  item: MenuItem,
  state: OptionsState,
  drinks: readonly MenuItem[],
): string | null {
  if (isComplete(item, state, drinks)) return null;
  if (needsDrink(item, drinks) && state.drinkId === null)
    return "İçecek seçimi zorunludur.";
  return "Zorunlu seçimleri tamamlayın.";
}

/** The heading's description of a group. */
export function groupKindText(group: ModifierGroup): string {
  if (isSingleGroup(group)) return "tek seçim";
  if (isQtyGroup(group)) return "istenilen adet";
  return group.max_select > 0
    ? `çoklu (en fazla ${group.max_select})`
    : "çoklu";
}

/** The modifiers in the order the line keeps them: quantity options, then chosen options, then the drink. */
export function chosenModifiers(
  item: MenuItem,
  state: OptionsState,
  drinks: readonly MenuItem[],
): SelectedModifier[] {
  const groups = groupsOf(item);
  const out: SelectedModifier[] = [];
  for (const g of groups.filter(isQtyGroup))
    for (const o of g.options) {
      const qty = state.counts[o.id] ?? 0;
      if (qty > 0)
        out.push({
          id: o.id,
          menu_item_id: null,
          name: o.name,
          price_delta: o.price_delta,
          qty,
        });
    }
  for (const g of groups.filter((g) => !isQtyGroup(g)))
    for (const id of state.picked[g.id] ?? []) {
      const o = g.options.find((x) => x.id === id);
      if (o)
        out.push({
          id: o.id,
          menu_item_id: null,
          name: o.name,
          price_delta: o.price_delta,
        });
    }
  if (item.is_box_menu && state.drinkId !== null) {
    const drink = drinks.find((d) => d.id === state.drinkId);
    if (drink) out.push(drinkModifier(drink.name, drink.id));
  }
  return out;
}

/** (item price + each option's price × its quantity) × quantity, as the cart prices the line. */
export function optionsAmount(
  item: MenuItem,
  state: OptionsState,
  drinks: readonly MenuItem[],
): number {
  return lineTotal({
    qty: state.qty,
    unit_price: item.price,
    modifiers: chosenModifiers(item, state, drinks),
  });
}

export function optionsLine(
  menu: Menu,
  item: MenuItem,
  state: OptionsState,
  drinks: readonly MenuItem[],
): CartLine {
  return menuLine(menu, item, {
    qty: Math.min(QTY_MAX, Math.max(QTY_MIN, Math.round(state.qty))),
    modifiers: chosenModifiers(item, state, drinks),
    note: state.note,
    serviceType: state.serviceType,
  });
}

/** Whether the drinks come from more than one business (a missing business counts as one value). */
export function drinksSpanBusinesses(drinks: readonly MenuItem[]): boolean {
  return new Set(drinks.map((d) => d.business_id ?? null)).size > 1;
}
