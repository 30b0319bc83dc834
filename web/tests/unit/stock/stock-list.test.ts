// The stock list both stock screens read: what a load leaves behind, and the search over what it read.

import { describe, expect, it } from "vitest";
import type { StockItem } from "$lib/stock/stock";
import { StockList } from "$lib/stock/stock-list.svelte";

const item = (local_id: number, name: string): StockItem => ({
  local_id,
  name,
  sku: null,
  unit: "kg",
  qty_on_hand: 1,
  low_threshold: null,
  unit_cost_cents: 0,
});

const listOf = (answer: () => Promise<unknown>) =>
  new StockList({ commands: { stockList: answer } as never });

describe("the stock list", () => {
  it.each([
    ["a list", async () => [item(2, "Şeker"), item(1, "Un")], 2, null],
    ["no list", async () => null, 0, null],
    [
      "a failure",
      async () => {
        throw new Error("disk dolu");
      },
      0,
      "Stok yüklenemedi",
    ],
  ])("after %s", async (_, answer, count, error) => {
    const list = listOf(answer);
    await list.load();
    expect(list.loading).toBe(false);
    expect(list.items).toHaveLength(count);
    if (error) expect(list.loadError).toContain(error);
    else expect(list.loadError).toBeNull();
  });

  it("clears an earlier failure on the next load", async () => {
    let fail = true;
    const list = listOf(async () => {
      if (fail) throw new Error("disk dolu");
      return [item(1, "Un")];
    });
    await list.load();
    fail = false;
    await list.load();
    expect(list.loadError).toBeNull();
    expect(list.items).toHaveLength(1);
  });

  it("shows by name what the search finds", async () => {
    const list = listOf(async () => [
      item(1, "Un"),
      item(2, "Şeker"),
      item(3, "Çay"),
    ]);
    await list.load();
    expect(list.searching).toBe(false);
    expect(list.shown.map((i) => i.name)).toEqual(["Çay", "Şeker", "Un"]);
    list.search = " şek ";
    expect(list.searching).toBe(true);
    expect(list.shown.map((i) => i.name)).toEqual(["Şeker"]);
  });
});
