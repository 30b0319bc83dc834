import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { normaliseConfig } from "$lib/settings/values";

describe("the configuration save's rules", () => {
  it.each([
    [
      { poll_interval_ms: 100, heartbeat_interval_ms: 1000, width: 20 },
      [500, 5000, 32],
    ],
    [
      { poll_interval_ms: 1500.6, heartbeat_interval_ms: 45000, width: 42.4 },
      [1501, 45000, 42],
    ],
    [
      { poll_interval_ms: "x", heartbeat_interval_ms: null, width: undefined },
      [2000, 30000, 80],
    ],
    [
      { poll_interval_ms: "", heartbeat_interval_ms: "6000", width: 100 },
      [2000, 6000, 100],
    ],
  ])("%j", (given, [poll, heartbeat, width]) => {
    const out = normaliseConfig({ target: "kitchen", ...given });
    expect(out).toEqual({
      target: "kitchen",
      poll_interval_ms: poll,
      heartbeat_interval_ms: heartbeat,
      width,
    });
  });
});

describe("settings value rules", () => {
  beforeEach(() => vi.resetModules());
  afterEach(() => vi.unstubAllGlobals());

  it("turns typed values into the saved ones", async () => {
    const { numberRules } = await import("$lib/settings/values");
    const cases: [keyof typeof numberRules, unknown, number][] = [
      ["cash_variance_threshold", "-5", 0],
      ["cash_variance_threshold", "12,5", 12.5],
      ["cash_variance_threshold", "", 0],
      ["personnel_daily_quota", "2.7", 2],
      ["personnel_daily_quota", "-1", 0],
      ["notify_minutes", "0", 1],
      ["notify_minutes", "500", 120],
      ["notify_minutes", "7.4", 7],
      ["void_alert_threshold", "10.005", 10.01],
      ["void_alert_threshold", "abc", 0],
      ["idle_lock_minutes", "900", 600],
      ["idle_lock_minutes", "", 0],
      ["kds_volume", "1.7", 1],
      ["kds_volume", "x", 1],
      ["kds_volume", "0.333", 0.33],
      ["kds_warn_minutes", "", 5],
      ["kds_urgent_minutes", "999", 240],
      ["kds_urgent_minutes", "", 10],
      ["kds_font_scale", "0.5", 0.8],
      ["kds_font_scale", "", 1],
    ];
    for (const [key, typed, saved] of cases)
      expect(numberRules[key](typed), `${key} ${String(typed)}`).toBe(saved);
  });

  it("saves a folder trimmed, and an empty one as null", async () => {
    const { folderValue, kilobytes } = await import("$lib/settings/values");
    expect(folderValue("  /mnt/usb  ")).toBe("/mnt/usb");
    expect(folderValue("   ")).toBeNull();
    expect(kilobytes(10_752)).toBe("11 KB");
  });
});
