import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { program } from "../fixtures";

let api: typeof import("$lib/commands/api");

beforeEach(async () => {
  vi.resetModules();
  api = await import("$lib/commands/api");
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("dedupeRequest", () => {
  it("shares a call for its time to live and makes a new one after", async () => {
    vi.useFakeTimers();
    const { dedupeRequest } = await import("$lib/commands/dedupe");
    const calls = program({ has_config: true });
    const read = () =>
      dedupeRequest("has_config", () => api.device.hasConfig(), 800);
    const first = read();
    vi.advanceTimersByTime(500);
    const second = read();
    expect(second).toBe(first);
    vi.advanceTimersByTime(400);
    const third = read();
    expect(third).not.toBe(first);
    await Promise.all([first, second, third]);
    expect(calls).toHaveLength(2);
  });

  it("drops a failure at once, so the next caller tries again", async () => {
    const { dedupeRequest } = await import("$lib/commands/dedupe");
    let fail = true;
    const calls = program({
      pos_day_current: () => (fail ? Promise.reject("sqlite busy") : { id: 1 }),
    });
    const read = () =>
      dedupeRequest("pos_day_current", () => api.pos.dayCurrent(), 2000);
    const a = read();
    const b = read();
    expect(b).toBe(a);
    await expect(a).rejects.toBe("sqlite busy");
    fail = false;
    await expect(read()).resolves.toEqual({ id: 1 });
    expect(calls).toHaveLength(2);
  });

  it("does not let an old failure remove a newer entry under the same key", async () => {
    vi.useFakeTimers();
    const { dedupeRequest } = await import("$lib/commands/dedupe");
    let rejectOld!: (e: unknown) => void;
    const old = dedupeRequest(
      "k",
      () => new Promise((_, reject) => (rejectOld = reject)),
      100,
    );
    vi.advanceTimersByTime(150);
    const fresh = dedupeRequest("k", () => Promise.resolve("new"), 1000);
    rejectOld("late");
    await expect(old).rejects.toBe("late");
    const again = dedupeRequest("k", () => Promise.resolve("other"), 1000);
    expect(again).toBe(fresh);
  });
});
