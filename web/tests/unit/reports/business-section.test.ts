import { describe, expect, it } from "vitest";
import {
  BusinessSection,
  type BusinessCommands,
} from "$lib/reports/business-section.svelte";
import { breakdown } from "./fixtures";

describe("the business section's load", () => {
  function section() {
    let fail = false;
    const rows = (day: string) => [breakdown({ name: day })];
    const answer =
      <T>(value: (day: string) => T) =>
      async ({ day }: { day: string }) => {
        if (fail) throw new Error("zaman aşımı");
        return value(day);
      };
    const commands: BusinessCommands = {
      breakdown: answer(rows),
      settlement: answer(() => []),
      productProfit: answer(() => []),
      crossBasket: answer(() => null as never),
      crossAmends: answer(() => null as never),
      staffSales: answer(() => []),
      consumption: answer(() => []),
      companionUsage: answer(() => []),
      paymentBreakdown: answer(() => []),
    };
    const s = new BusinessSection(commands);
    return { s, failing: (f: boolean) => (fail = f) };
  }

  it.each([
    ["2026-12-13", []],
    ["2026-12-14", ["2026-12-14"]],
  ])("a failed load of %s after the 14th keeps %o", async (day, kept) => {
    const { s, failing } = section();
    await s.load("2026-12-14");
    expect(s.data.breakdown.map((r) => r.name)).toEqual(["2026-12-14"]);
    failing(true);
    await s.load(day);
    expect(s.data.breakdown.map((r) => r.name)).toEqual(kept);
    expect(s.error).toBe("İşletme raporu yüklenemedi: zaman aşımı");
    expect(s.loading).toBe(false);
    failing(false);
    await s.load(day);
    expect(s.error).toBeNull();
    expect(s.data.breakdown.map((r) => r.name)).toEqual([day]);
  });
});
