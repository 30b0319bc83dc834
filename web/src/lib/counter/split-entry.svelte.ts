// The counter's split payment as it is entered: the amounts by hand or line by line, the meal-card provider, and
// the amounts kept fitting the total when a discount changes it. The rules are in split.ts.

import type { CartLine } from "$lib/basket";
import { mealCardProviders } from "$lib/labels";
import type { LineMethod, SplitMode } from "./checkout";
import {
  lineModeSplit,
  rebalance,
  splitOutOfRange,
  splitStatus,
  typeSplit,
  type Split,
} from "./split";

export class SplitEntry {
  amounts = $state<Split>({ cash: 0, card: 0, meal: 0 });
  provider = $state<string | null>(null);
  mode = $state<SplitMode>("tutar");
  lineMethods = $state<Record<string, LineMethod>>({});

  #total: () => number;
  #lines: () => readonly CartLine[];

  constructor(total: () => number, lines: () => readonly CartLine[]) {
    this.#total = total;
    this.#lines = lines;
  }

  get status() {
    return splitStatus(this.amounts, this.#total());
  }

  /** Starts over: all of it in cash, by amount, every line in cash. */
  reset(subtotal: number): void {
    this.amounts = { cash: subtotal, card: 0, meal: 0 };
    this.provider = null;
    this.mode = "tutar";
    this.lineMethods = Object.fromEntries(
      this.#lines().map((l) => [l.temp_id, "nakit"]),
    );
  }

  /** The amounts follow the total when it changes under them. */
  refit(): void {
    if (this.mode === "kalem") this.#byLine();
    else if (splitOutOfRange(this.amounts, this.#total()))
      this.amounts = rebalance(this.amounts, this.#total());
  }

  setMode(mode: SplitMode): void {
    this.mode = mode;
    if (mode === "kalem") this.#byLine();
    else this.amounts = rebalance(this.amounts, this.#total());
  }

  type(field: keyof Split, value: number): void {
    this.amounts = typeSplit(field, value, this.amounts, this.#total());
    if (this.amounts.meal > 0 && !this.provider)
      this.provider = mealCardProviders[0][0];
  }

  toggleLine(tempId: string): void {
    const now = this.lineMethods[tempId] ?? "nakit";
    this.lineMethods = {
      ...this.lineMethods,
      [tempId]: now === "nakit" ? "kart" : "nakit",
    };
    this.#byLine();
  }

  #byLine(): void {
    this.amounts = lineModeSplit(
      this.#lines(),
      this.lineMethods,
      this.#total(),
    );
  }
}
