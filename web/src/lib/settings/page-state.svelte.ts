// The settings screen's records: the settings (with the fallback flag), the configuration, and the merge-save.

import { device, pos } from "$lib/commands/api";
import { friendlyError } from "$lib/commands/errors";
import type { PosSettings } from "$lib/commands/types";
import {
  refreshSettings,
  setPosMode,
  setSettingsValue,
} from "$lib/stores/settings.svelte";
import { showToast } from "$lib/stores/toasts.svelte";
import { hasLocalBill, type TableRow } from "$lib/tables/map";
import { DEFAULT_CLOUD_URL } from "$lib/onboarding/cloud";
import { FALLBACK_SETTINGS } from "./values";

export const page = $state<{
  record: PosSettings | null;
  failed: boolean;
  loading: boolean;
  saving: boolean;
  config: Record<string, unknown> | null;
}>({
  record: null,
  failed: false,
  loading: false,
  saving: false,
  config: null,
});

export const FALLBACK_CONFIG = {
  api_base: DEFAULT_CLOUD_URL,
  device_token: "",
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
    const config = await device.getConfig<Record<string, unknown> | null>();
    page.config = config ?? { ...FALLBACK_CONFIG };
  } catch (err) {
    page.config = { ...FALLBACK_CONFIG };
    showToast("err", `Yapılandırma okunamadı: ${friendlyError(err)}`);
  }
  page.loading = false;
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
