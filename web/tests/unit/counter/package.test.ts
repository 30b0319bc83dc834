// The package order's customer lookup: when it asks, what it fills, and a fresh start after clearing.

import { describe, expect, it, vi } from "vitest";
import type { CustomerCard } from "$lib/counter/customer";
import { PackageOrder } from "$lib/counter/package.svelte";

const card = (name: string | null): CustomerCard => ({
  name,
  order_count: 2,
  last_orders: [],
  flags: null,
});

describe("the package order", () => {
  it.each([
    ["nine digits", "532 123 45 6", false],
    ["ten digits with spaces", "532 123 45 67", true],
  ])("looks up %s: %s", async (_, phone, asked) => {
    const p = new PackageOrder();
    const find = vi.fn(async () => card("Ayşe"));
    p.delivery.phone = phone;
    await p.lookupPhone(find);
    expect(find.mock.calls.length).toBe(asked ? 1 : 0);
  });

  it("keeps a typed recipient name, and a failed lookup shows no customer", async () => {
    const p = new PackageOrder();
    p.delivery = { name: "Mehmet", phone: "5321234567", address: "", note: "" };
    await p.lookupPhone(async () => card("Ayşe"));
    expect(p.delivery.name).toBe("Mehmet");
    expect(p.lookup?.order_count).toBe(2);
    p.delivery.phone = "5329999999";
    await p.lookupPhone(async () => Promise.reject("bağlantı yok"));
    expect(p.lookup).toBeNull();
    expect(p.lookupBusy).toBe(false);
  });

  it("cleared, the fields are empty and the same number is looked up again", async () => {
    const p = new PackageOrder();
    const find = vi.fn(async () => card(null));
    p.on = true;
    p.delivery.phone = "5321234567";
    await p.lookupPhone(find);
    p.clear();
    expect([p.on, p.delivery.phone, p.lookup]).toEqual([false, "", null]);
    p.delivery.phone = "5321234567";
    await p.lookupPhone(find);
    expect(find).toHaveBeenCalledTimes(2);
  });
});
