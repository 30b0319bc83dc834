import { describe, expect, it } from "vitest";
import {
  filteredArgs,
  presetOn,
  presetRange,
  swapWarning,
} from "$lib/reports/filtered";

describe("the filtered report", () => {
  it.each([
    [0, "2026-12-14"],
    [6, "2026-12-08"],
    [29, "2026-11-15"],
  ])("%d days back from 14 December start on %s", (back, from) => {
    const range = presetRange("2026-12-14", back);
    expect(range).toEqual({ from, to: "2026-12-14" });
    expect(presetOn(range, "2026-12-14", back)).toBe(true);
    expect(presetOn(range, "2026-12-15", back)).toBe(false);
  });

  it("warns about a reversed range and still sends the dates as chosen", () => {
    const choice = {
      from: "2026-12-14",
      to: "2026-12-10",
      groupBy: "gun" as const,
      businessId: null,
      categoryId: 4,
      payMethod: "",
      includeBoxDrinks: false,
    };
    expect(swapWarning(choice.from, choice.to)).toBe(
      "Bitiş tarihi başlangıçtan önce — aralık ters çevrilerek raporlanır.",
    );
    expect(swapWarning("2026-12-10", "2026-12-14")).toBeNull();
    expect(filteredArgs(choice)).toEqual({
      fromDay: "2026-12-14",
      toDay: "2026-12-10",
      businessId: null,
      categoryId: 4,
      payMethod: null,
      groupBy: "gun",
      includeBoxDrinks: false,
    });
  });
});
