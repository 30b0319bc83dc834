import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Config } from "$lib/commands/types";
import { program } from "../fixtures";

describe("the printer tab's save", () => {
  const stored: Config = {
    api_base: "https://bulut.ornek",
    tenant_id: "t1",
    target: "kitchen",
    printer: { type: "dry_run" },
    printers: [
      {
        label: "Mutfak",
        target: "kitchen",
        is_default: true,
        config: { type: "network", address: "10.0.0.5", port: 9100 },
      },
    ],
    poll_interval_ms: 300,
    heartbeat_interval_ms: 30000,
    charset: "PC857",
    width: 48,
    dry_run: false,
    paused: false,
  };

  beforeEach(() => vi.resetModules());
  afterEach(() => vi.unstubAllGlobals());

  const added = {
    label: "Bar",
    target: "bar",
    is_default: true,
    config: { type: "network" as const, address: "127.0.0.1", port: 9101 },
  };

  async function screen(answers: Record<string, unknown>) {
    const calls = program({ pos_get_settings: {}, ...answers });
    const state = await import("$lib/settings/page-state.svelte");
    const { toasts } = await import("$lib/stores/toasts.svelte");
    await state.loadSettingsPage();
    return { calls, state, toasts };
  }

  it("saves the read record normalised and keeps it as the stored one", async () => {
    const { calls, state, toasts } = await screen({
      get_config: structuredClone(stored),
      save_config: null,
    });
    state.page.config!.printers.push(added);
    state.page.config!.width = 20;
    await state.saveConfig();
    const sent = calls.find((c) => c.name === "save_config")!.args
      .newConfig as Config;
    expect(sent.printers.map((p) => p.target)).toEqual(["kitchen", "bar"]);
    expect([sent.poll_interval_ms, sent.width]).toEqual([500, 32]);
    expect(state.page.savedConfig?.width).toBe(32);
    expect(toasts.map((t) => t.msg)).toContain(
      "Bağlantı/yazıcı ayarları kaydedildi, agent yeniden başlatıldı",
    );
  });

  it.each([
    [
      "fails",
      () => {
        throw "disk okunamadı";
      },
      "disk okunamadı",
    ],
    ["answers null", null, "kayıtlı yapılandırma yok"],
  ])("never saves the fallback while get_config %s", async (_, answer, why) => {
    const { calls, state, toasts } = await screen({
      get_config: answer,
      save_config: null,
    });
    expect(state.page.config).not.toHaveProperty("device_token");
    expect(state.page.config?.printers).toEqual([]);
    await state.saveConfig();
    expect(calls.filter((c) => c.name === "get_config")).toHaveLength(2);
    expect(calls.some((c) => c.name === "save_config")).toBe(false);
    expect(toasts.map((t) => t.msg)).toContain(
      `Yapılandırma hâlâ okunamadı — kaydetme iptal edildi (varsayılanlarla üzerine yazılmasın): ${why}`,
    );
    expect(state.page.configSaving).toBe(false);
  });

  it("puts what was added on the fallback onto the stored printers once they can be read", async () => {
    let readable = false;
    const { calls, state } = await screen({
      get_config: () => {
        if (!readable) throw "meşgul";
        return structuredClone(stored);
      },
      save_config: null,
    });
    state.page.config!.printers.push(added);
    readable = true;
    await state.saveConfig();
    const sent = calls.find((c) => c.name === "save_config")!.args
      .newConfig as Config;
    expect(sent.api_base).toBe(stored.api_base);
    expect(sent.printers).toEqual([
      stored.printers[0],
      { ...added, is_default: false },
    ]);
    expect(state.page.savedConfig).not.toBeNull();
  });

  it("shows a refused save's text alone and keeps the stored record", async () => {
    const { state, toasts } = await screen({
      get_config: structuredClone(stored),
      save_config: () => {
        throw "bu işlem için yönetici yetkisi gerekir";
      },
    });
    state.page.config!.width = 40;
    await state.saveConfig();
    expect(toasts.map((t) => t.msg)).toContain(
      "bu işlem için yönetici yetkisi gerekir",
    );
    expect(state.page.savedConfig?.width).toBe(48);
  });
});

describe("the settings screen's save", () => {
  beforeEach(() => vi.resetModules());
  afterEach(() => vi.unstubAllGlobals());

  const stored = {
    pos_mode: "masa",
    notify_minutes: 9,
    restaurant_name: "Köşe",
    kiosk_fullscreen: false,
  };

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
