import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "../fixtures";

let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
  vi.stubGlobal("localStorage", storage);
});
afterEach(() => vi.unstubAllGlobals());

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
