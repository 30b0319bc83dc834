// The settings screen's records: the settings (with the fallback flag), the configuration, and the merge-save.

import { device, pos } from "$lib/commands/api";
import { friendlyError } from "$lib/commands/errors";
import type { Config, PosSettings } from "$lib/commands/types";
import {
  refreshSettings,
  setPosMode,
  setSettingsValue,
} from "$lib/stores/settings.svelte";
import { showToast } from "$lib/stores/toasts.svelte";
import { hasLocalBill, type TableRow } from "$lib/tables/map";
import { DEFAULT_CLOUD_URL } from "$lib/onboarding/cloud";
import {
  FALLBACK_SETTINGS,
  normaliseConfig,
  numberRules,
  type NumberKey,
} from "./values";

export const page = $state<{
  record: PosSettings | null;
  failed: boolean;
  loading: boolean;
  saving: boolean;
  config: Config | null;
  /** The configuration as last read or saved; null while only the fallback is shown. */
  savedConfig: Config | null;
  configSaving: boolean;
}>({
  record: null,
  failed: false,
  loading: false,
  saving: false,
  config: null,
  savedConfig: null,
  configSaving: false,
});

// Shown when the configuration cannot be read; it carries no device token and is never saved as it is.
export const FALLBACK_CONFIG = {
  api_base: DEFAULT_CLOUD_URL,
  target: "kitchen",
  printer: { type: "network", address: "192.168.1.50", port: 9100 },
  printers: [],
  poll_interval_ms: 2000,
  heartbeat_interval_ms: 30000,
  charset: "PC857",
  width: 48,
  dry_run: false,
};

export async function loadSettingsPage(): Promise<void> {
  page.loading = true;
  try {
    page.record = await refreshSettings();
    page.failed = false;
  } catch (err) {
    page.record = { ...FALLBACK_SETTINGS } as PosSettings;
    page.failed = true;
    showToast("err", `Ayarlar okunamadı: ${friendlyError(err)}`);
  }
  try {
    const config = await device.getConfig<Config | null>();
    showConfig(config);
  } catch (err) {
    showConfig(null);
    showToast("err", `Yapılandırma okunamadı: ${friendlyError(err)}`);
  }
  page.loading = false;
}

function showConfig(config: Config | null) {
  if (config) {
    config.printers ??= [];
    page.config = config;
    page.savedConfig = structuredClone(config);
  } else {
    page.config = structuredClone(FALLBACK_CONFIG) as unknown as Config;
    page.savedConfig = null;
  }
}

/**
 * The printers edited on the fallback record, put onto the stored list: the stored entries stay, the new ones are
 * appended (a stored default keeps its mark), so the stored printers are never replaced by what the fallback lacked.
 */
export function ontoStoredConfig(stored: Config, edited: Config): Config {
  const kept = stored.printers ?? [];
  const key = (p: Config["printers"][number]) =>
    JSON.stringify([p.target, p.label ?? null, p.config]);
  const known = new Set(kept.map(key));
  const hasDefault = kept.some((p) => p.is_default);
  const added = (edited.printers ?? [])
    .filter((p) => !known.has(key(p)))
    .map((p) => ({ ...p, is_default: hasDefault ? false : p.is_default }));
  return { ...stored, printers: [...kept, ...added], width: edited.width };
}

/** The printer tab's save: only onto a configuration that was read, normalised, then applied to the agent. */
export async function saveConfig(): Promise<void> {
  if (!page.config || page.configSaving) return;
  page.configSaving = true;
  try {
    let record = $state.snapshot(page.config) as Config;
    if (!page.savedConfig) {
      const refuse = (why: string) =>
        showToast(
          "err",
          `Yapılandırma hâlâ okunamadı — kaydetme iptal edildi (varsayılanlarla üzerine yazılmasın): ${why}`,
        );
      let stored: Config | null = null;
      try {
        stored = await device.getConfig<Config | null>();
      } catch (err) {
        refuse(friendlyError(err));
        return;
      }
      if (!stored) {
        refuse("kayıtlı yapılandırma yok");
        return;
      }
      record = ontoStoredConfig(stored, record);
    }
    record = normaliseConfig(record);
    try {
      await device.saveConfig({ newConfig: record });
    } catch (err) {
      showToast("err", friendlyError(err));
      return;
    }
    page.config = record;
    page.savedConfig = structuredClone(record);
    showToast(
      "ok",
      "Bağlantı/yazıcı ayarları kaydedildi, agent yeniden başlatıldı",
    );
  } finally {
    page.configSaving = false;
  }
}

/** Saves a typed number as its setting's rule makes it, and returns that value for the field to show. */
export function saveNumber(key: NumberKey, raw: string | number): number {
  const next = numberRules[key](raw);
  void saveSettings({ [key]: next } as Partial<PosSettings>);
  return next;
}

/** Saves a partial record merged into the whole one; shows it at once and restores it on failure. */
export async function saveSettings(
  change: Partial<PosSettings>,
): Promise<void> {
  if (!page.record || page.saving) return;
  if (page.failed) {
    page.saving = true;
    try {
      page.record = await refreshSettings();
      page.failed = false;
    } catch (err) {
      page.saving = false;
      showToast(
        "err",
        `Ayarlar hâlâ sunucudan okunamadı — kaydetme iptal edildi (varsayılanlarla üzerine yazılmasın): ${friendlyError(err)}`,
      );
      return;
    }
  }
  const previous = page.record!;
  const merged = { ...previous, ...change } as PosSettings;
  page.record = merged;
  page.saving = true;
  if ("kiosk_fullscreen" in change) {
    void device
      .setFullscreen({ on: Boolean(change.kiosk_fullscreen) })
      .catch(() => {});
  }
  try {
    const saved = await pos.setSettings<PosSettings>({ input: merged });
    const value = saved ?? merged;
    page.record = value;
    if (change.pos_mode && value.pos_mode) setPosMode(value.pos_mode);
    setSettingsValue(value);
    showToast("ok", "Ayar kaydedildi");
  } catch (err) {
    page.record = previous;
    showToast("err", `Kaydedilemedi: ${friendlyError(err)}`);
  } finally {
    page.saving = false;
  }
}

/** How many tables have an open bill; 0 when the list cannot be read. */
export async function openBillCount(): Promise<number> {
  try {
    const tables = await pos.listTables<TableRow[]>();
    return (tables ?? []).filter(hasLocalBill).length;
  } catch {
    return 0;
  }
}
