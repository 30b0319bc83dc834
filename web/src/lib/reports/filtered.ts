// The filtered report's presets, arguments and warning.

import { methodChoices } from "$lib/labels";
import type { FilteredReportArgs } from "$lib/commands/types";
import { daysBetween } from "$lib/staff/outside-turnover";
import { addDays } from "./report";

export type GroupBy = "urun" | "kategori" | "isletme" | "gun" | "yontem";

export const GROUPINGS: ReadonlyArray<readonly [GroupBy, string]> = [
  ["urun", "Ürün"],
  ["kategori", "Kategori"],
  ["isletme", "İşletme"],
  ["gun", "Gün"],
  ["yontem", "Ödeme"],
];

export const PAY_METHODS: ReadonlyArray<readonly [string, string]> = [
  ["", "Tümü"],
  ...methodChoices(["nakit", "kart", "meal_card", "account"], ["account"]),
];

/** Days back from today, by chip. */
export const PRESETS: ReadonlyArray<readonly [string, number]> = [
  ["Bugün", 0],
  ["Son 7 gün", 6],
  ["Son 30 gün", 29],
];

export interface FilterChoice {
  from: string;
  to: string;
  groupBy: GroupBy;
  businessId: number | null;
  categoryId: number | null;
  payMethod: string;
  includeBoxDrinks: boolean;
}

export function presetRange(today: string, back: number) {
  return { from: addDays(today, -back), to: today };
}

export function presetOn(
  choice: Pick<FilterChoice, "from" | "to">,
  today: string,
  back: number,
): boolean {
  return choice.to === today && daysBetween(choice.from, choice.to) === back;
}

/** The dates go as chosen: the program swaps a reversed range itself. */
export function swapWarning(from: string, to: string): string | null {
  return from && to && to < from
    ? "Bitiş tarihi başlangıçtan önce — aralık ters çevrilerek raporlanır."
    : null;
}

export function filteredArgs(c: FilterChoice): FilteredReportArgs {
  return {
    fromDay: c.from,
    toDay: c.to,
    businessId: c.businessId,
    categoryId: c.categoryId,
    payMethod: c.payMethod === "" ? null : c.payMethod,
    groupBy: c.groupBy,
    includeBoxDrinks: c.includeBoxDrinks,
  };
}

export interface FilteredRow {
  label: string;
  qty: number;
  revenue: number;
}

export interface FilteredResult {
  fromDay: string;
  toDay: string;
  groupTitle: string;
  filterLines: string[];
  rows: FilteredRow[];
  totalQty: number;
  totalRevenue: number;
  orderCount: number;
}
