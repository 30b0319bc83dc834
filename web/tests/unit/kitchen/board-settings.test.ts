// The kitchen board's lists in local storage: what is read back from a stored text.

import { describe, expect, it } from "vitest";
import { MemoryStorage } from "../fixtures";
import {
  SERVER_ACKED_KEY,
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

// A bill with the given orders on table 5 and a fake program around it.
