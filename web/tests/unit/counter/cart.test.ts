// The counter's basket and its local copy: a change is kept and heard once; the same lines again are no change.

import { describe, expect, it, vi } from "vitest";
import { CounterCart } from "$lib/counter/cart.svelte";
import { cartLine as line } from "../fixtures";

function cart() {
  const copy = { save: vi.fn(), clear: vi.fn() };
  const changed = vi.fn();
  return { c: new CounterCart(copy, changed), copy, changed };
}

describe("the counter's basket", () => {
  it("keeps a change and tells it, but not the same lines set again", () => {
    const { c, copy, changed } = cart();
    const lines = [line({ temp_id: "a", qty: 2, unit_price: 15 })];
    c.lines = lines;
    c.lines = structuredClone(lines);
    expect(copy.save).toHaveBeenCalledOnce();
    expect(changed).toHaveBeenCalledOnce();
    expect([c.subtotal, c.totalQty]).toEqual([30, 2]);
  });

  it("discarded, the lines and their copy go", () => {
    const { c, copy } = cart();
    c.lines = [line()];
    c.discard();
    expect(c.lines).toEqual([]);
    expect(copy.save).toHaveBeenLastCalledWith([]);
    expect(copy.clear).toHaveBeenCalledOnce();
  });
});
