// The split as it is entered: a fresh start, the meal card's provider, the line mode and the fit to a new total.

import { describe, expect, it } from "vitest";
import type { CartLine } from "$lib/basket";
import { mealCardProviders } from "$lib/labels";
import { SplitEntry } from "$lib/counter/split-entry.svelte";
import { cartLine as line } from "../fixtures";

function entry(lines: CartLine[], total: number) {
  const t = { total };
  return {
    s: new SplitEntry(
      () => t.total,
      () => lines,
    ),
    t,
  };
}

describe("the split entry", () => {
  it("starts over with all of it in cash and every line in cash", () => {
    const a = line({ temp_id: "a" });
    const { s } = entry([a], 120);
    s.setMode("kalem");
    s.provider = "Ticket";
    s.reset(120);
    expect(s.amounts).toEqual({ cash: 120, card: 0, meal: 0 });
    expect([s.mode, s.provider, s.lineMethods]).toEqual([
      "tutar",
      null,
      { a: "nakit" },
    ]);
    expect(s.status.balanced).toBe(true);
  });

  it("a meal-card amount takes the first provider, and keeps a chosen one", () => {
    const { s } = entry([line()], 100);
    s.reset(100);
    s.type("meal", 30);
    expect(s.provider).toBe(mealCardProviders[0][0]);
    s.provider = "Ticket";
    s.type("meal", 40);
    expect(s.provider).toBe("Ticket");
  });

  it("line by line, a line turned to card moves its share of the total", () => {
    const a = line({ temp_id: "a", unit_price: 60 });
    const b = line({ temp_id: "b", unit_price: 40 });
    const { s } = entry([a, b], 90);
    s.reset(100);
    s.setMode("kalem");
    s.toggleLine("b");
    expect(s.amounts).toEqual({ cash: 54, card: 36, meal: 0 });
  });

  it("a total shrunk under the cash pulls it back; one the cash still fits leaves the amounts to the cashier", () => {
    const { s, t } = entry([line()], 100);
    s.reset(100);
    s.type("card", 30);
    t.total = 80;
    s.refit();
    expect(s.amounts).toEqual({ cash: 70, card: 30, meal: 0 });
    expect(s.status.balanced).toBe(false);
    t.total = 60;
    s.refit();
    expect(s.amounts).toEqual({ cash: 60, card: 0, meal: 0 });
  });
});
