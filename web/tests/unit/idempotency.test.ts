import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "./fixtures";

let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
  vi.stubGlobal("localStorage", storage);
});
afterEach(() => vi.unstubAllGlobals());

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
