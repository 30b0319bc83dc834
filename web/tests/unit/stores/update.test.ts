import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

beforeEach(() => vi.resetModules());
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("update state", () => {
  it("offers a found update, counts its download progress and restarts", async () => {
    const u = await import("$lib/stores/update.svelte");
    const relaunch = vi.fn(async () => {});
    u.setUpdater({
      check: async () => ({
        version: "0.9.3",
        currentVersion: "0.9.2",
        notes: "düzeltmeler",
      }),
      downloadAndInstall: async (_u, on) => {
        on({ event: "Started", contentLength: 200 });
        on({ event: "Progress", chunkLength: 50 });
        expect(u.updateProgress()).toBe(25);
        on({ event: "Progress", chunkLength: 250 });
        expect(u.updateProgress()).toBe(100);
        on({ event: "Finished" });
        expect(u.updateStore.phase).toBe("installing");
      },
      relaunch,
    });
    expect(await u.checkForUpdate()).toBe(true);
    expect(u.shouldOfferUpdate()).toBe(true);
    await u.installUpdate();
    expect(u.updateStore.phase).toBe("ready");
    expect(relaunch).toHaveBeenCalledOnce();
  });

  it("shows a failed check only when the user asked, and a deferred update is not offered", async () => {
    const u = await import("$lib/stores/update.svelte");
    u.setUpdater({
      check: async () => Promise.reject("imza doğrulanamadı"),
      downloadAndInstall: async () => {},
      relaunch: async () => {},
    });
    expect(await u.checkForUpdate({ silent: true })).toBe(false);
    expect(u.updateStore.phase).toBe("idle");
    expect(await u.checkForUpdate({ silent: false })).toBe(false);
    expect([u.updateStore.phase, u.updateStore.error]).toEqual([
      "error",
      "imza doğrulanamadı",
    ]);
    u.setUpdater({
      check: async () => ({ version: "1.0.0" }),
      downloadAndInstall: async () => {},
      relaunch: async () => {},
    });
    await u.checkForUpdate();
    u.deferUpdate();
    expect(u.shouldOfferUpdate()).toBe(false);
  });
});
