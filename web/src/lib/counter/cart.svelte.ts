// The counter's basket with its local copy: every change is kept, and the sale hears of it (`changed`), so that a
// retry's request id is forgotten and the quote asked again; setting the same lines again is no change.

import type { CartLine } from "$lib/basket";
import { cartTotals } from "$lib/order-entry/lines";

export interface CartCopy {
  save: (lines: readonly CartLine[]) => void;
  clear: () => void;
}

export class CounterCart {
  #lines = $state<CartLine[]>([]);
  #text = "[]";
  #copy: CartCopy;
  #changed: () => void;

  constructor(copy: CartCopy, changed: () => void) {
    this.#copy = copy;
    this.#changed = changed;
  }

  get lines(): CartLine[] {
    return this.#lines;
  }

  set lines(next: CartLine[]) {
    const text = JSON.stringify(next);
    this.#lines = next;
    if (text === this.#text) return;
    this.#text = text;
    this.#copy.save(next);
    this.#changed();
  }

  get subtotal(): number {
    return cartTotals(this.#lines).subtotal;
  }

  get totalQty(): number {
    return cartTotals(this.#lines).totalQty;
  }

  /** "Çık (kalemleri sil)": the lines and their local copy go. */
  discard(): void {
    this.lines = [];
    this.#copy.clear();
  }
}
