// The cloud sync state, the business-number conflicts and the sync badge.

import { pos } from "$lib/commands/api";
import { dedupeRequest } from "$lib/commands/dedupe";
import { friendlyError } from "$lib/commands/errors";
import { setSuspendedPredicate } from "$lib/commands/guard";
import type { BusinessConflict, SyncState } from "$lib/commands/types";
import { formatDateTime } from "$lib/time";
import { showToast } from "./toasts.svelte";

export const syncStore = $state<SyncState>({
  pending: 0,
  dead: 0,
  online: false,
  last_sync_at: null,
  last_error: null,
  blocked: 0,
  blocked_reason: null,
  last_error_code: null,
  clock_skew_seconds: null,
});

export const businessConflictStore = $state<{ list: BusinessConflict[] }>({
  list: [],
});

const num = (v: unknown) =>
  typeof v === "number" && Number.isFinite(v) ? v : 0;
const text = (v: unknown) => (typeof v === "string" ? v : null);

function copySyncState(s: Partial<SyncState> | null | undefined): void {
  const a = s ?? {};
  syncStore.pending = num(a.pending);
  syncStore.dead = num(a.dead);
  syncStore.online = a.online === true;
  syncStore.last_sync_at = text(a.last_sync_at);
  syncStore.last_error = text(a.last_error);
  syncStore.blocked = num(a.blocked);
  syncStore.blocked_reason = text(a.blocked_reason);
  syncStore.last_error_code = text(a.last_error_code);
  syncStore.clock_skew_seconds =
    typeof a.clock_skew_seconds === "number" ? a.clock_skew_seconds : null;
}

export function isSuspended(): boolean {
  return (
    syncStore.last_error_code === "suspended" ||
    syncStore.blocked_reason === "suspended"
  );
}

setSuspendedPredicate(isSuspended);

export function hasClockSkew(): boolean {
  const s = syncStore.clock_skew_seconds;
  return s !== null && Math.abs(s) >= 120;
}

export function hasBusinessConflict(): boolean {
  return businessConflictStore.list.length > 0;
}

let refreshing = false;

export async function refreshSync(): Promise<void> {
  if (refreshing) return;
  refreshing = true;
  try {
    try {
      copySyncState(
        await dedupeRequest(
          "pos_sync_state",
          () => pos.syncState<SyncState>(),
          2000,
        ),
      );
    } catch (err) {
      syncStore.online = false;
      syncStore.last_error = friendlyError(err);
    }
    try {
      const list = await dedupeRequest(
        "pos_business_conflict_status",
        () => pos.businessConflictStatus<BusinessConflict[]>(),
        2000,
      );
      businessConflictStore.list = Array.isArray(list) ? list : [];
    } catch {
      // Keep the last list.
    }
  } finally {
    refreshing = false;
  }
}

let syncing = false;

export function isSyncing(): boolean {
  return syncing;
}

export async function syncNow(): Promise<boolean> {
  if (syncing) return syncStore.online;
  syncing = true;
  try {
    copySyncState(await pos.syncNow<SyncState>());
    return syncStore.online;
  } catch (err) {
    syncStore.online = false;
    syncStore.last_error = friendlyError(err);
    return false;
  } finally {
    syncing = false;
  }
}

export async function requeueDead(): Promise<boolean> {
  try {
    copySyncState(await pos.requeueDead<SyncState>());
    return true;
  } catch (err) {
    syncStore.last_error = friendlyError(err);
    return false;
  }
}

let resolving = false;

export function isResolvingBusinessConflict(): boolean {
  return resolving;
}

export async function resolveBusinessConflict(): Promise<boolean> {
  if (resolving) return false;
  resolving = true;
  try {
    const list = await pos.businessConflictResolve<BusinessConflict[]>();
    businessConflictStore.list = Array.isArray(list) ? list : [];
    return true;
  } catch (err) {
    showToast("err", friendlyError(err));
    return false;
  } finally {
    resolving = false;
  }
}

// Polling: one timer shared by every user, running only while the document is visible.

let users = 0;
let timer: ReturnType<typeof setInterval> | null = null;
let periodOfTimer = 30_000;

const visible = () =>
  typeof document === "undefined" || document.visibilityState !== "hidden";

function stopTimer(): void {
  if (timer) clearInterval(timer);
  timer = null;
}

function startTimer(periodMs: number): void {
  if (timer || !visible()) return;
  periodOfTimer = periodMs;
  timer = setInterval(() => void refreshSync(), periodMs);
}

function onVisibility(): void {
  if (visible()) {
    void refreshSync();
    if (users > 0) startTimer(periodOfTimer);
  } else stopTimer();
}

export function startSyncPolling(periodMs = 30_000): void {
  users++;
  if (users === 1 && typeof document !== "undefined")
    document.addEventListener("visibilitychange", onVisibility);
  if (!timer) {
    void refreshSync();
    startTimer(periodMs);
  }
}

export function stopSyncPolling(): void {
  users = Math.max(0, users - 1);
  if (users > 0) return;
  stopTimer();
  if (typeof document !== "undefined")
    document.removeEventListener("visibilitychange", onVisibility);
}

// The sync badge.

export type BadgeTone = "suspended" | "err" | "amber" | "ok" | "neutral";

export function syncBadge(): { tone: BadgeTone; label: string; title: string } {
  const s = syncStore;
  const suspended = isSuspended();
  const tone: BadgeTone = suspended
    ? "suspended"
    : s.dead > 0 || (!s.online && s.last_error)
      ? "err"
      : (s.online && s.last_error) || s.pending > 0
        ? "amber"
        : s.online
          ? "ok"
          : "neutral";
  const label = suspended
    ? "İşletme Askıda"
    : s.dead > 0
      ? `${s.dead} gönderilemedi`
      : s.blocked > 0
        ? `${s.blocked} yetki bekliyor`
        : s.pending > 0
          ? `${s.pending} bekliyor`
          : s.online && s.last_error
            ? "Senkron (uyarı)"
            : s.online
              ? "Senkron"
              : s.last_error
                ? "Bağlantı yok"
                : "Çevrimdışı";
  const lines = [`Son senkron: ${formatDateTime(s.last_sync_at)}`];
  if (s.last_error) lines.push(`Hata: ${s.last_error}`);
  else if (!s.last_sync_at) lines.push("Henüz senkronize edilmedi");
  if (s.dead > 0)
    lines.push(
      `${s.dead} kayıt gönderilemedi — tıklayınca yeniden kuyruğa alınır`,
    );
  if (hasClockSkew())
    lines.push(
      `⚠ Cihaz saati sunucudan ${Math.abs(s.clock_skew_seconds ?? 0)} sn sapmış — gün-kapanış/Z-raporu yanlış hesaplanabilir, cihaz saatini kontrol edin.`,
    );
  return { tone, label, title: lines.join("\n") };
}

/** What a press on the badge does: requeue what could not be sent, sync, and say how it went. */
export async function syncBadgeClick(): Promise<void> {
  if (syncing) return;
  if (isSuspended()) {
    showToast("err", "İşletme askıya alınmıştır. Senkronizasyon engellendi.");
    return;
  }
  if (syncStore.dead > 0) {
    if (!(await requeueDead())) {
      showToast(
        "err",
        syncStore.last_error || "Kayıtlar yeniden kuyruğa alınamadı",
      );
      return;
    }
    showToast("ok", "Gönderilemeyen kayıtlar yeniden kuyruğa alındı");
  }
  const online = await syncNow();
  const s = syncStore;
  if (online) {
    if (s.blocked > 0)
      showToast(
        "err",
        `${s.blocked} kayıt yetki bekliyor: ${s.blocked_reason || "cihaz yetkisi kapalı"}`,
      );
    else if (s.last_error)
      showToast("err", `Senkron kısmen tamamlandı: ${s.last_error}`);
    else if (s.pending > 0)
      showToast("ok", `Senkron denendi, ${s.pending} kayıt bekliyor`);
    else showToast("ok", "Senkronizasyon tamamlandı");
  } else
    showToast("err", s.last_error || "Senkronizasyon başarısız (çevrimdışı)");
}
