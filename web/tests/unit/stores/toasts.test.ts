import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

beforeEach(() => vi.resetModules());
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("toasts", () => {
  it("keeps one toast for the same text and restarts its timer", async () => {
    vi.useFakeTimers();
    const { showToast, toasts } = await import("$lib/stores/toasts.svelte");
    showToast("err", "kağıt bitti");
    vi.advanceTimersByTime(9000);
    showToast("err", "kağıt bitti");
    expect(toasts).toHaveLength(1);
    vi.advanceTimersByTime(9000);
    expect(toasts).toHaveLength(1);
    vi.advanceTimersByTime(1000);
    expect(toasts).toHaveLength(0);
  });

  it("removes ok toasts after 4 s, and never a sticky one", async () => {
    vi.useFakeTimers();
    const { showToast, toasts } = await import("$lib/stores/toasts.svelte");
    showToast("ok", "kaydedildi");
    showToast("err", "elle kapat", { sticky: true });
    vi.advanceTimersByTime(4000);
    expect(toasts.map((t) => t.msg)).toEqual(["elle kapat"]);
    vi.advanceTimersByTime(60_000);
    expect(toasts).toHaveLength(1);
  });

  it("drops the oldest non-sticky toast for a sixth, or the oldest of all when all are sticky", async () => {
    const { showToast, toasts, dismissToast } =
      await import("$lib/stores/toasts.svelte");
    showToast("err", "s1", { sticky: true });
    for (const m of ["a", "b", "c", "d", "e"]) showToast("ok", m);
    expect(toasts.map((t) => t.msg)).toEqual(["s1", "b", "c", "d", "e"]);
    for (const t of [...toasts]) dismissToast(t.id);
    for (const m of ["1", "2", "3", "4", "5", "6"])
      showToast("err", m, { sticky: true });
    expect(toasts.map((t) => t.msg)).toEqual(["2", "3", "4", "5", "6"]);
  });
});
