// The counter's split: the amounts held to the total, the line-by-line split and the balance line.

import { describe, expect, it } from "vitest";
import { cardAmount } from "$lib/counter/checkout";
import { lineModeSplit, splitStatus, typeSplit } from "$lib/counter/split";
import { cartLine as line } from "../fixtures";

describe("the split panel", () => {
  const none = { cash: 0, card: 0, meal: 0 };
  it.each([
    [
      "cash typed, card the rest",
      "cash",
      30,
      none,
      100,
      { cash: 30, card: 70, meal: 0 },
    ],
    [
      "card typed, cash the rest",
      "card",
      45.5,
      none,
      100,
      { cash: 54.5, card: 45.5, meal: 0 },
    ],
    [
      "cash above the total holds at it",
      "cash",
      150,
      none,
      100,
      { cash: 100, card: 0, meal: 0 },
    ],
    [
      "cash beside a meal card holds at what is left",
      "cash",
      90,
      { cash: 0, card: 60, meal: 40 },
      100,
      { cash: 60, card: 0, meal: 40 },
    ],
    [
      "meal card above the total zeroes cash and card",
      "meal",
      250,
      { cash: 40, card: 60, meal: 0 },
      100,
      { cash: 0, card: 0, meal: 100 },
    ],
    [
      "meal card keeps the cash that still fits",
      "meal",
      30,
      { cash: 40, card: 60, meal: 0 },
      100,
      { cash: 40, card: 30, meal: 30 },
    ],
  ] as const)("%s", (_, field, value, from, total, to) => {
    expect(typeSplit(field, value, from, total)).toEqual(to);
  });

  it("line mode: 60 cash and 40 card of a total of 90 are 54 and 36", () => {
    const a = line({ unit_price: 60 });
    const b = line({ unit_price: 40 });
    const s = lineModeSplit(
      [a, b],
      { [a.temp_id]: "nakit", [b.temp_id]: "kart" },
      90,
    );
    expect(s).toEqual({ cash: 54, card: 36, meal: 0 });
    expect(cardAmount({ method: "parcali", split: s, total: 90 })).toBe(36);
  });

  it.each([
    [
      { cash: 50, card: 50, meal: 0 },
      100,
      "Tutarlar denk · 100,00 ₺ / 100,00 ₺",
      true,
    ],
    [
      { cash: 50, card: 40, meal: 0 },
      100,
      "Eksik: 10,00 ₺ · 90,00 ₺ / 100,00 ₺",
      false,
    ],
    [
      { cash: 60, card: 50, meal: 0 },
      100,
      "Fazla: 10,00 ₺ · 110,00 ₺ / 100,00 ₺",
      false,
    ],
  ])("status of %o", (s, total, text, balanced) => {
    expect(splitStatus(s, total)).toEqual({ text, balanced });
  });
});
