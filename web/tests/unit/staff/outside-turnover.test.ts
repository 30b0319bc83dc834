import { describe, expect, it } from "vitest";
import {
  dailyQuota,
  daysBetween,
  localDay,
  quotaWarning,
  rangeNote,
} from "$lib/staff/outside-turnover";

describe("the quota and the range", () => {
  const today = [
    { staffId: 3, name: "Ali", count: 2, total: 80 },
    { staffId: 4, name: "Ece", count: 1, total: 20 },
  ];
  it.each([
    [2, 3, "Kota aşımı: bu kişi bugün 2 kez tüketti (kota 2)."],
    [3, 3, null],
    [1, 4, "Kota aşımı: bu kişi bugün 1 kez tüketti (kota 1)."],
    [0, 3, null],
    [2, null, null],
    [1, 9, null],
  ])("quota %d for staff %s", (quota, staffId, text) => {
    expect(quotaWarning(quota, staffId, today)).toBe(text);
  });

  it.each([
    [2.9, 2],
    [-1, 0],
    ["3", 3],
    [undefined, 0],
    ["abc", 0],
  ])("the quota setting %s counts %d", (setting, quota) => {
    expect(dailyQuota(setting)).toBe(quota);
  });

  it.each([
    [
      "2025-01-01",
      "2025-04-15",
      104,
      "Geniş aralık (104 gün) — sorgu yavaş olabilir.",
    ],
    ["2025-01-01", "2025-04-01", 90, null],
    ["2025-03-30", "2025-03-31", 1, null],
    ["2025-06-01", "2025-06-01", 0, null],
  ])("%s to %s", (from, to, days, note) => {
    expect(daysBetween(from, to)).toBe(days);
    expect(rangeNote(from, to)).toBe(note);
  });

  it("today is the local calendar date", () => {
    expect(localDay(new Date(2026, 0, 5, 23, 59))).toBe("2026-01-05");
  });
});
