// The connection tab's words: the sync card's state text and badge, and the warning about the device's target.

import type { SyncState } from "$lib/commands/types";

type SyncCard = Pick<
  SyncState,
  "pending" | "online" | "last_error" | "blocked" | "blocked_reason"
>;

export function syncStateText(s: SyncCard): string {
  if (s.blocked > 0)
    return `${s.blocked} kayıt yetki bekliyor — ${s.blocked_reason || "cihaz yetkisi kapalı"}`;
  if (s.pending > 0) return `${s.pending} kayıt bekliyor`;
  if (s.online) return "Senkron";
  if (s.last_error) return "Bağlantı yok";
  return "Çevrimdışı";
}

export type SyncTone = "red" | "amber" | "green" | "neutral";

export function syncBadgeTone(s: SyncCard): SyncTone {
  if (!s.online && s.last_error) return "red";
  if (s.pending > 0) return "amber";
  if (s.online) return "green";
  return "neutral";
}

export const syncBadgeLabel = (s: SyncCard) =>
  s.online ? "ÇEVRİMİÇİ" : "ÇEVRİMDIŞI";

/** Only a kitchen device gets the automatic tickets of table orders; any other target is warned about. */
export function targetWarning(
  target: string | null | undefined,
): string | null {
  if (target === "kitchen") return null;
  const shown = target ? target : "kasa/tezgah";
  return `Bu cihaz "${shown}" hedefiyle bağlı — masa siparişi geldiğinde otomatik fiş bu cihaza gelmez (sunucu otomatik fişleri yalnız "Mutfak" hedefli cihaza yönlendirir). Düzeltmek için bu cihazı Tavolin Bağlan ile "Mutfak" seçerek yeniden bağlayın.`;
}
