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

describe("relative times of the advanced tab", () => {
  const now = Date.parse("2026-03-01T12:00:00Z");
  it.each([
    [59, "59sn önce"],
    [60, "1dk önce"],
    [3599, "59dk önce"],
    [3600, "1sa önce"],
    [86399, "23sa önce"],
    [86400, "1gün önce"],
  ])("%i s", (seconds, text) => {
    expect(relativeTime(new Date(now - seconds * 1000), now)).toBe(text);
  });
});
