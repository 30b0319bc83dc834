// The set-up wizard's rules that do not need a screen: PIN checks, the countdown text and the summary lines.

import { deviceTargetLabel } from "$lib/labels";

export const steps = ["Bağlan", "Yazıcı", "Mod", "Personel", "Özet"] as const;

export interface Summary {
  target: string | null;
  printerConfigured: boolean;
  printerLabel: string | null;
  mode: "masa" | "tezgah" | null;
  staffName: string | null;
}

export const emptySummary = (): Summary => ({
  target: null,
  printerConfigured: false,
  printerLabel: null,
  mode: null,
  staffName: null,
});

export const WEAK_PIN =
  "Bu PIN çok kolay tahmin edilir (ör. 0000, 1111, 1234). Farklı bir PIN seçin.";
export const PIN_LENGTH = "PIN 4 haneli olmalı";

/** The keypad's number as a 4-digit PIN (whole part, leading zeros), or the refusal text. */
export function pinFromKeypad(
  value: number,
): { pin: string } | { error: string } {
  const whole = Number.isFinite(value) ? Math.trunc(Math.abs(value)) : 0;
  const pin = String(whole).padStart(4, "0");
  if (pin.length > 4) return { error: PIN_LENGTH };
  if (isWeakPin(pin)) return { error: WEAK_PIN };
  return { pin };
}

/** Four equal digits, or four consecutive digits up or down. */
export function isWeakPin(pin: string): boolean {
  if (/^(\d)\1{3}$/.test(pin)) return true;
  return "0123456789".includes(pin) || "9876543210".includes(pin);
}

/** "m:ss" of the seconds left; "—" once nothing is left. */
export function formatCountdown(seconds: number): string {
  if (!(seconds > 0)) return "—";
  const m = Math.floor(seconds / 60);
  const s = Math.floor(seconds % 60);
  return `${m}:${String(s).padStart(2, "0")}`;
}

export function pairingSummary(target: string | null): string {
  if (!target) return "Bağlandı";
  return `Tavolin Bağlan ile bağlandı — Hedef: ${deviceTargetLabel(target)}`;
}

export function printerSummary(s: Summary): string {
  if (s.printerLabel) return s.printerLabel;
  return s.printerConfigured ? "Yapılandırıldı" : "Atlandı — Ayarlar → Yazıcı";
}

export function modeSummary(mode: Summary["mode"]): string {
  if (mode === "masa") return "Masa (adisyon akışı)";
  if (mode === "tezgah") return "Tezgah / Sıra";
  return "Atlandı — varsayılan: Tezgah / Sıra";
}

export function staffSummary(name: string | null): string {
  return name
    ? `${name} (yönetici) eklendi — PIN modu aktif`
    : "Atlandı — Ayarlar → Kasiyerler";
}
