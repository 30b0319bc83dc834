import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { program } from "../fixtures";

beforeEach(() => vi.resetModules());
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("settings and work mode", () => {
  it("capabilities stay on until a read succeeds and keep their values on failure", async () => {
    let answer: unknown = () => Promise.reject("x");
    program({
      pos_get_capabilities: (...a: unknown[]) =>
        typeof answer === "function" ? (answer as Function)(...a) : answer,
    });
    const c = await import("$lib/stores/capabilities.svelte");
    await c.loadCapabilities();
    expect(Object.values(c.capabilitiesStore).every(Boolean)).toBe(true);
    answer = {
      cap_reports: false,
      cap_stock: false,
      cap_menu_edit: true,
      cap_discount: true,
      cap_void: true,
    };
    await c.loadCapabilities();
    expect([c.capReports(), c.capStock()]).toEqual([false, false]);
    answer = () => Promise.reject("x");
    await c.loadCapabilities();
    expect(c.capReports()).toBe(false);
  });
});
