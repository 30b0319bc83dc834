import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "./fixtures";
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

describe("display preferences", () => {
  it.each([
    [
      "nothing stored",
      null,
      { showProductImages: true, tileDensity: "comfortable" },
    ],
    [
      "a valid record",
      '{"showProductImages":false,"tileDensity":"compact"}',
      { showProductImages: false, tileDensity: "compact" },
    ],
    [
      "an unknown density",
      '{"showProductImages":false,"tileDensity":"tiny"}',
      { showProductImages: true, tileDensity: "comfortable" },
    ],
    ["bad JSON", "[", { showProductImages: true, tileDensity: "comfortable" }],
  ])("%s", async (_name, raw, prefs) => {
    if (raw !== null) storage.setItem("svt.pos.imagePrefs.v1", raw);
    vi.resetModules();
    const p = await import("$lib/stores/image-prefs.svelte");
    expect({ ...p.imagePrefs() }).toEqual(prefs);
  });

  it("save the whole record on each change", async () => {
    vi.resetModules();
    const p = await import("$lib/stores/image-prefs.svelte");
    p.setTileDensity("compact");
    expect(JSON.parse(storage.getItem("svt.pos.imagePrefs.v1")!)).toEqual({
      showProductImages: true,
      tileDensity: "compact",
    });
  });
});

describe("idempotency keys", () => {
  it("keep the key for the same input, renew it for a changed input and after success", async () => {
    const { createIdempotencyKey } = await import("$lib/idempotency");
    const k = createIdempotencyKey();
    const a = k.for({ amount: 50, kind: "paid_in" });
    expect(k.for({ amount: 50, kind: "paid_in" })).toBe(a);
    const b = k.for({ amount: 55, kind: "paid_in" });
    expect(b).not.toBe(a);
    k.done();
    expect(k.for({ amount: 55, kind: "paid_in" })).not.toBe(b);
  });
});
