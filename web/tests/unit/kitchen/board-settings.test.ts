// The kitchen board's lists in local storage, what is read back from a stored text, and its settings.

import { describe, expect, it } from "vitest";
import { MemoryStorage } from "../fixtures";
import {
  SERVER_ACKED_KEY,
  boardSettings,
  readIds,
  readStation,
} from "$lib/kitchen/board-settings";

describe("local storage", () => {
  it.each([
    [null, []],
    ['[1, 2, "3", null, 4.5]', [1, 2, 4.5]],
    ['{"a": 1}', []],
    ["not json", []],
  ])("%j reads as %j", (stored, want) => {
    const s = new MemoryStorage();
    if (stored !== null) s.setItem(SERVER_ACKED_KEY, stored);
    expect([...readIds(SERVER_ACKED_KEY, s)]).toEqual(want);
  });
  it.each([
    [null, "all"],
    ["", "all"],
    ["bar", "bar"],
  ])("station %j reads as %s", (stored, want) => {
    const s = new MemoryStorage();
    if (stored !== null) s.setItem("pos.kds.stationFilter.v1", stored);
    expect(readStation(s)).toBe(want);
  });
});

describe("the board's settings", () => {
  it.each([
    [null, { sound: true, volume: 1, warn: 5, urgent: 10, fontScale: 1 }],
    [
      {
        kds_sound: false,
        kds_volume: 3,
        kds_warn_minutes: 0,
        kds_urgent_minutes: 15,
        kds_font_scale: 2,
      },
      { sound: false, volume: 1, warn: 1, urgent: 15, fontScale: 1.6 },
    ],
    [
      { kds_font_scale: 0.2, kds_volume: -1 },
      { sound: true, volume: 0, warn: 5, urgent: 10, fontScale: 0.8 },
    ],
  ])("settings %j", (s, want) => {
    expect(boardSettings(s)).toEqual(want);
  });
});
