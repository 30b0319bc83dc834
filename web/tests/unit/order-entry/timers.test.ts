import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ConfirmArm, Flash } from "$lib/order-entry/timers.svelte";

afterEach(() => {
  vi.useRealTimers();
});

describe("clear confirmation", () => {
  beforeEach(() => vi.useFakeTimers());

  it("acts on a second press within 3.5 s, and only re-arms after", () => {
    const arm = new ConfirmArm(3500);
    expect(arm.press()).toBe(false);
    expect(arm.armed).toBe(true);
    vi.advanceTimersByTime(3000);
    expect(arm.press()).toBe(true);
    expect(arm.armed).toBe(false);

    expect(arm.press()).toBe(false);
    vi.advanceTimersByTime(3600);
    expect(arm.armed).toBe(false);
    expect(arm.press()).toBe(false);
    expect(arm.armed).toBe(true);
  });

  it("flashes an id for its time, restarted by a new one", () => {
    const f = new Flash<number>(80);
    f.show(1);
    vi.advanceTimersByTime(60);
    f.show(2);
    vi.advanceTimersByTime(60);
    expect(f.value).toBe(2);
    vi.advanceTimersByTime(20);
    expect(f.value).toBeNull();
  });
});
