import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "../fixtures";
import {
  clearTableCart,
  loadCounterCart,
  loadTableCart,
  saveCounterCart,
  saveTableCart,
} from "$lib/stores/carts";
import type { CartLine } from "$lib/basket";

const line = (over: Partial<CartLine> = {}): CartLine => ({
  temp_id: "t1",
  menu_item_id: 3,
  name: "Lahmacun",
  qty: 2,
  unit_price: 90,
  modifiers: [],
  line_note: null,
  station: "mutfak",
  business_id: null,
  is_drink: false,
  ...over,
});

let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
  vi.stubGlobal("localStorage", storage);
});
afterEach(() => vi.unstubAllGlobals());

describe("local baskets", () => {
  it("keep a table's basket under its key and remove the key for an empty basket", () => {
    saveTableCart(12, [line()]);
    expect([...storage.data.keys()]).toEqual(["svt.cart.local.12"]);
    expect(loadTableCart(12)).toEqual([line()]);
    saveTableCart(12, []);
    expect(storage.data.size).toBe(0);
    saveCounterCart([line()]);
    expect(storage.data.has("svt.counter.local")).toBe(true);
    clearTableCart(12);
    expect(loadCounterCart()).toHaveLength(1);
  });

  it.each([
    ["bad JSON", "{"],
    ["a value that is not a list", '{"a":1}'],
    ["one malformed line", JSON.stringify([line(), { ...line(), qty: "2" }])],
    [
      "a price that is not finite",
      JSON.stringify([{ ...line(), unit_price: null }]),
    ],
    [
      "a line without modifiers",
      JSON.stringify([{ ...line(), modifiers: undefined }]),
    ],
  ])("load as empty with %s", (_name, raw) => {
    storage.setItem("svt.counter.local", raw);
    expect(loadCounterCart()).toEqual([]);
  });

  it("read a service type as paket or dinein and leave a missing one missing", () => {
    storage.setItem(
      "svt.counter.local",
      JSON.stringify([
        line({ service_type: "paket" }),
        { ...line(), service_type: "gel-al" },
        line(),
      ]),
    );
    expect(loadCounterCart().map((l) => l.service_type)).toEqual([
      "paket",
      "dinein",
      undefined,
    ]);
  });

  it("ignore a storage that fails", () => {
    vi.stubGlobal("localStorage", {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("quota");
      },
      removeItem: () => {},
    });
    expect(() => saveCounterCart([line()])).not.toThrow();
    expect(loadCounterCart()).toEqual([]);
  });
});
