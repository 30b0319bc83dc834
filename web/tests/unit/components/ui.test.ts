import { describe, expect, it } from "vitest";
import { countLabel, moneyTone, skeletonWidths } from "$lib/components/ui";

describe("component rules", () => {
  it.each([
    [0, []],
    [1, ["100%"]],
    [2, ["100%", "60%"]],
    [4, ["100%", "100%", "100%", "60%"]],
    [-3, []],
  ])("%i skeleton lines are %j wide", (n, widths) => {
    expect(skeletonWidths(n)).toEqual(widths);
  });

  it.each([
    ["Tümü", 12, "Tümü (12)"],
    ["Tümü", 0, "Tümü (0)"],
    ["Tablo", undefined, "Tablo"],
    ["Tablo", null, "Tablo"],
  ])("tab %s with count %s reads %s", (label, count, want) => {
    expect(countLabel(label, count)).toBe(want);
  });

  it.each([
    [-1, true, "negative"],
    [0, true, "positive"],
    [5, true, "positive"],
    [-1, false, "neutral"],
  ] as const)("money %d signed=%s is %s", (v, signed, tone) => {
    expect(moneyTone(v, signed)).toBe(tone);
  });
});
