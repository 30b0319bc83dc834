// The settings screen's fallback records and the rules that turn a typed value into the one saved.

import type { PosSettings } from "$lib/commands/types";

/** Shown when the settings cannot be read; never saved (a save reads the stored record first). */
export const FALLBACK_SETTINGS: Partial<PosSettings> = {
  pos_mode: "tezgah",
  customer_slip_enabled: false,
  receipt_per_business: false,
  notify_enabled: true,
  notify_minutes: 5,
  notify_sound: true,
  order_confirm_sound: true,
  kiosk_fullscreen: false,
  tts_order_enabled: false,
  drawer_auto_open: true,
  cash_rounding: 0,
  quick_sale_vat_rate: 10,
  personnel_daily_quota: 0,
  counter_pay_mode: "immediate",
  fiscal_mode: "off",
  fiscal_file_dir: null,
  backup_extra_dir: null,
  last_backup_at: null,
  last_backup_extra_ok: null,
};

function clamp(n: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, n));
}

const round2 = (n: number) => Math.round(n * 100) / 100;

function num(value: unknown): number {
  if (typeof value === "number") return value;
  if (typeof value === "string" && value.trim() !== "")
    return Number(value.replace(",", "."));
  return NaN;
}

/** value → the number saved for each numeric setting. */
export const numberRules = {
  cash_variance_threshold: (v: unknown) => {
    const n = num(v);
    return Number.isFinite(n) ? Math.max(0, n) : 0;
  },
  personnel_daily_quota: (v: unknown) => {
    const n = num(v);
    return Number.isFinite(n) ? Math.max(0, Math.floor(n)) : 0;
  },
  notify_minutes: (v: unknown) => {
    const n = num(v);
    return Number.isFinite(n) ? clamp(Math.round(n), 1, 120) : 1;
  },
  void_alert_threshold: (v: unknown) => {
    const n = num(v);
    return Number.isFinite(n) ? Math.max(0, round2(n)) : 0;
  },
  idle_lock_minutes: (v: unknown) => {
    const n = num(v);
    return Number.isFinite(n) ? clamp(Math.round(n), 0, 600) : 0;
  },
  kds_volume: (v: unknown) => {
    const n = num(v);
    return round2(Number.isFinite(n) ? clamp(n, 0, 1) : 1);
  },
  kds_warn_minutes: (v: unknown) => {
    const n = num(v);
    return Number.isFinite(n) ? clamp(Math.round(n), 1, 120) : 5;
  },
  kds_urgent_minutes: (v: unknown) => {
    const n = num(v);
    return Number.isFinite(n) ? clamp(Math.round(n), 1, 240) : 10;
  },
  kds_font_scale: (v: unknown) => {
    const n = num(v);
    return round2(Number.isFinite(n) ? clamp(n, 0.8, 1.6) : 1);
  },
} satisfies Record<string, (v: unknown) => number>;

export type NumberKey = keyof typeof numberRules;

/** A folder field's text as saved: trimmed, null when empty. */
export function folderValue(text: string): string | null {
  const t = text.trim();
  return t === "" ? null : t;
}

/** "{n} KB": bytes / 1024 without decimals. */
export function kilobytes(bytes: number): string {
  return `${Math.round((bytes ?? 0) / 1024)} KB`;
}

/** A time in the Turkish form `options` give, in the local time zone, or the text itself when it is no time. */
export function localeTime(
  value: string | null | undefined,
  options: Intl.DateTimeFormatOptions,
): string {
  if (!value) return "";
  const d = new Date(value);
  if (Number.isNaN(d.getTime())) return value;
  return d.toLocaleString("tr-TR", options);
}

/** The short Turkish date-time form, or the text itself when it is no time. */
export function shortDateTime(value: string | null | undefined): string {
  return localeTime(value, {
    day: "2-digit",
    month: "2-digit",
    year: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  });
}

function roundedAtLeast(value: unknown, least: number, fallback: number) {
  const n = typeof value === "string" ? num(value) : value;
  if (typeof n !== "number" || !Number.isFinite(n)) return fallback;
  return Math.max(least, Math.round(n));
}

/** The configuration as the settings screen saves it: the poll, heartbeat and width raised to their floors. */
export function normaliseConfig<
  C extends {
    poll_interval_ms?: unknown;
    heartbeat_interval_ms?: unknown;
    width?: unknown;
  },
>(config: C): C {
  return {
    ...config,
    poll_interval_ms: roundedAtLeast(config.poll_interval_ms, 500, 2000),
    heartbeat_interval_ms: roundedAtLeast(
      config.heartbeat_interval_ms,
      5000,
      30000,
    ),
    width: roundedAtLeast(config.width, 32, 80),
  };
}
