import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { program } from "../fixtures";

beforeEach(() => vi.resetModules());
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("business day", () => {
  it("keeps the friendly failure and retries once after five seconds", async () => {
    vi.useFakeTimers();
    let fail = true;
    const calls = program({
      pos_day_current: () => (fail ? Promise.reject("açık gün yok") : null),
    });
    const d = await import("$lib/stores/day.svelte");
    await d.loadDay();
    expect(d.dayStore.error).toBe(
      "Gün açık değil. Önce Gün ekranından günü açın.",
    );
    await d.loadDay(); // a second failure does not schedule a second retry
    fail = false;
    await vi.advanceTimersByTimeAsync(5000);
    expect(d.dayStore).toEqual({ current: null, loaded: true, error: null });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(calls.filter((c) => c.name === "pos_day_current")).toHaveLength(3);
  });

  it("a read after the day changed is not answered by the earlier one", async () => {
    let open: { id: number; z_no: number } | null = null;
    let answer: (() => void) | null = null;
    const calls = program({
      pos_day_current: () =>
        new Promise((resolve) => {
          const now = open;
          answer = () => resolve(now);
        }),
    });
    const d = await import("$lib/stores/day.svelte");
    const first = d.loadDay();
    open = { id: 7, z_no: 1 }; // the day is opened while the first read is on its way
    const fresh = d.loadDay(true);
    answer!();
    await first;
    expect(d.dayStore.current).toBeNull();
    await vi.waitFor(() => expect(calls).toHaveLength(2));
    answer!();
    await fresh;
    expect(d.dayStore.current).toEqual({ id: 7, z_no: 1 });
    // Within the two seconds a plain read still shares the last answer.
    await d.loadDay();
    expect(calls).toHaveLength(2);
  });

  it.each([
    [
      "an open day of yesterday",
      { opened_at: "2024-05-09T22:00:00", closed_at: null },
      true,
    ],
    [
      "an open day of today",
      { opened_at: "2024-05-10T08:00:00", closed_at: null },
      false,
    ],
    [
      "a closed day of yesterday",
      { opened_at: "2024-05-09T08:00:00", closed_at: "2024-05-09T23:00:00" },
      false,
    ],
    ["an unreadable time", { opened_at: "dün", closed_at: null }, false],
  ])("%s is stale: %s", async (_name, day, stale) => {
    const d = await import("$lib/stores/day.svelte");
    d.dayStore.current = { id: 1, z_no: 1, ...day };
    expect(d.isDayStale(new Date("2024-05-10T12:00:00"))).toBe(stale);
  });
});
