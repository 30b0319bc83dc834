import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { program } from "../fixtures";

beforeEach(() => vi.resetModules());
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("settings and work mode", () => {
  it("shares a read in flight and keeps the answer", async () => {
    const calls = program({ pos_get_settings: { pos_mode: "masa" } });
    const s = await import("$lib/stores/settings.svelte");
    const a = s.refreshSettings();
    expect(s.refreshSettings()).toBe(a);
    await a;
    expect(s.settingsStore.value?.pos_mode).toBe("masa");
    expect(calls).toHaveLength(1);
    s.setPosMode("masa");
    expect([s.homeRoute(), s.homeLabel()]).toEqual([
      "/pos/masalar",
      "Masalara Dön",
    ]);
    s.setPosMode("tezgah");
    expect([s.homeRoute(), s.homeLabel()]).toEqual(["/pos", "Yeni Sipariş"]);
  });
});
