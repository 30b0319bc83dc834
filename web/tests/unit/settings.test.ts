import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { program } from "./fixtures";

beforeEach(() => vi.resetModules());
afterEach(() => vi.unstubAllGlobals());

describe("settings value rules", () => {
  it("turns typed values into the saved ones", async () => {
    const { numberRules } = await import("$lib/settings/values");
    const cases: [keyof typeof numberRules, unknown, number][] = [
      ["cash_variance_threshold", "-5", 0],
      ["cash_variance_threshold", "12,5", 12.5],
      ["cash_variance_threshold", "", 0],
      ["personnel_daily_quota", "2.7", 2],
      ["personnel_daily_quota", "-1", 0],
      ["notify_minutes", "0", 1],
      ["notify_minutes", "500", 120],
      ["notify_minutes", "7.4", 7],
      ["void_alert_threshold", "10.005", 10.01],
      ["void_alert_threshold", "abc", 0],
      ["idle_lock_minutes", "900", 600],
      ["idle_lock_minutes", "", 0],
      ["kds_volume", "1.7", 1],
      ["kds_volume", "x", 1],
      ["kds_volume", "0.333", 0.33],
      ["kds_warn_minutes", "", 5],
      ["kds_urgent_minutes", "999", 240],
      ["kds_urgent_minutes", "", 10],
      ["kds_font_scale", "0.5", 0.8],
      ["kds_font_scale", "", 1],
    ];
    for (const [key, typed, saved] of cases)
      expect(numberRules[key](typed), `${key} ${String(typed)}`).toBe(saved);
  });

  it("saves a folder trimmed, and an empty one as null", async () => {
    const { folderValue, kilobytes } = await import("$lib/settings/values");
    expect(folderValue("  /mnt/usb  ")).toBe("/mnt/usb");
    expect(folderValue("   ")).toBeNull();
    expect(kilobytes(10_752)).toBe("11 KB");
  });
});

const stored = {
  pos_mode: "masa",
  notify_minutes: 9,
  restaurant_name: "Köşe",
  kiosk_fullscreen: false,
};

describe("the settings screen's save", () => {
  it("sends the whole merged record and follows a new work mode", async () => {
    const calls = program({
      pos_get_settings: stored,
      get_config: null,
      pos_set_settings: (a: { input: Record<string, unknown> }) => a.input,
      set_fullscreen: null,
    });
    const state = await import("$lib/settings/page-state.svelte");
    const { posModeStore } = await import("$lib/stores/settings.svelte");
    await state.loadSettingsPage();
    expect(state.page.failed).toBe(false);
    await state.saveSettings({ pos_mode: "tezgah", kiosk_fullscreen: true });
    const sent = calls.find((c) => c.name === "pos_set_settings")!.args;
    expect(sent.input).toEqual({
      ...stored,
      pos_mode: "tezgah",
      kiosk_fullscreen: true,
    });
    expect(calls.some((c) => c.name === "set_fullscreen")).toBe(true);
    expect(posModeStore.value).toBe("tezgah");
    expect(state.page.config).not.toBeNull();
  });

  it("restores the previous record when the save fails", async () => {
    program({
      pos_get_settings: stored,
      get_config: {},
      pos_set_settings: () => {
        throw "disk dolu";
      },
    });
    const state = await import("$lib/settings/page-state.svelte");
    const { toasts } = await import("$lib/stores/toasts.svelte");
    await state.loadSettingsPage();
    await state.saveSettings({ notify_minutes: 30 });
    expect(state.page.record?.notify_minutes).toBe(9);
    expect(state.page.saving).toBe(false);
    expect(toasts.map((t) => t.msg)).toContain("Kaydedilemedi: disk dolu");
  });

  it("never saves the fallback values: a change while the settings stay unreadable is refused", async () => {
    const calls = program({
      pos_get_settings: () => {
        throw "okunamadı";
      },
      get_config: {},
      pos_set_settings: (a: { input: unknown }) => a.input,
    });
    const state = await import("$lib/settings/page-state.svelte");
    const { toasts } = await import("$lib/stores/toasts.svelte");
    await state.loadSettingsPage();
    expect(state.page.failed).toBe(true);
    expect(state.page.record?.pos_mode).toBe("tezgah");
    await new Promise((r) => setTimeout(r, 2100)); // past the read's sharing window
    await state.saveSettings({ notify_minutes: 30 });
    expect(calls.some((c) => c.name === "pos_set_settings")).toBe(false);
    expect(
      toasts.some((t) =>
        t.msg.startsWith(
          "Ayarlar hâlâ sunucudan okunamadı — kaydetme iptal edildi (varsayılanlarla üzerine yazılmasın): ",
        ),
      ),
    ).toBe(true);
  });

  it("reads the settings again before a change once they were unreadable, then saves onto them", async () => {
    let readable = false;
    const calls = program({
      pos_get_settings: () => {
        if (!readable) throw "okunamadı";
        return stored;
      },
      get_config: {},
      pos_set_settings: (a: { input: unknown }) => a.input,
    });
    const state = await import("$lib/settings/page-state.svelte");
    await state.loadSettingsPage();
    readable = true;
    await new Promise((r) => setTimeout(r, 2100));
    await state.saveSettings({ notify_minutes: 30 });
    const sent = calls.find((c) => c.name === "pos_set_settings")!.args;
    expect(sent.input).toEqual({ ...stored, notify_minutes: 30 });
    expect(state.page.failed).toBe(false);
  });
});
