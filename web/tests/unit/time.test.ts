import { describe, expect, it } from "vitest";
import { relativeTime } from "$lib/time";

describe("texts", () => {
  const now = Date.parse("2024-05-10T12:00:00Z");
  it.each([
    [null, "-"],
    ["2024-05-10T12:00:30Z", "0sn önce"],
    ["2024-05-10T11:59:01Z", "59sn önce"],
    ["2024-05-10T11:58:00Z", "2dk önce"],
    ["2024-05-10T09:00:00Z", "3sa önce"],
    ["2024-05-06T12:00:00Z", "4gün önce"],
  ])("relative time of %s", (t, text) => {
    expect(relativeTime(t, now)).toBe(text);
  });
});
