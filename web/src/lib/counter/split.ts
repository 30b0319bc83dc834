// The counter's split payment: the amounts between cash, card and meal card held to the total, the line-by-line
// split between cash and card, and the line that says whether they add up.

import { lineTotal, type CartLine } from "$lib/basket";
import { formatMoney, round2 } from "$lib/money";
import type { LineMethod } from "./checkout";

export interface Split {
  cash: number;
  card: number;
  meal: number;
}

export const clamp = (x: number, lo: number, hi: number) =>
  Math.min(Math.max(x, lo), hi);

/** Meal card held to the total, cash to what is left, card the rest. */
export function rebalance(s: Split, total: number): Split {
  const t = round2(total);
  const meal = round2(clamp(s.meal, 0, t));
  const cash = round2(clamp(s.cash, 0, Math.max(0, t - meal)));
  return { cash, meal, card: round2(Math.max(0, t - cash - meal)) };
}

export function typeSplit(
  field: keyof Split,
  value: number,
  s: Split,
  total: number,
): Split {
  const t = round2(total);
  const v = round2(value);
  if (field === "cash") {
    const cash = round2(clamp(v, 0, Math.max(0, t - s.meal)));
    return { ...s, cash, card: round2(Math.max(0, t - cash - s.meal)) };
  }
  if (field === "card") {
    const card = round2(clamp(v, 0, Math.max(0, t - s.meal)));
    return { ...s, card, cash: round2(Math.max(0, t - card - s.meal)) };
  }
  return rebalance({ ...s, meal: v }, t);
}

/** Whether the amounts no longer fit the total (it shrank under them). */
export const splitOutOfRange = (s: Split, total: number) =>
  round2(total) < s.meal || s.cash > round2(round2(total) - s.meal);

/** Item-by-item split: the cash lines' share of the discounted total, the card the rest. */
export function lineModeSplit(
  lines: readonly CartLine[],
  methods: Readonly<Record<string, LineMethod>>,
  total: number,
): Split {
  const t = round2(total);
  let all = 0;
  let cashLines = 0;
  for (const l of lines) {
    const lt = lineTotal(l);
    all += lt;
    if ((methods[l.temp_id] ?? "nakit") === "nakit") cashLines += lt;
  }
  const a = round2(all);
  const c = round2(cashLines);
  const cash = a > 0 ? round2((c * total) / a) : 0;
  return { cash, card: round2(Math.max(0, t - cash)), meal: 0 };
}

export function splitStatus(
  s: Split,
  total: number,
): { text: string; balanced: boolean } {
  const t = round2(total);
  const n = round2(s.cash + s.card + s.meal);
  const d = round2(t - n);
  const head =
    d === 0
      ? "Tutarlar denk"
      : d > 0
        ? `Eksik: ${formatMoney(d)}`
        : `Fazla: ${formatMoney(-d)}`;
  return {
    text: `${head} · ${formatMoney(n)} / ${formatMoney(total)}`,
    balanced: Math.abs(n - total) < 0.005,
  };
}
