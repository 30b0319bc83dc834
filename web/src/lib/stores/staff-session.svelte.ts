// The logged-in cashier. The screen is locked while cashiers exist (PIN mode) and nobody is logged in.

import { pos } from "$lib/commands/api";
import { errorText, foldTr, parsePosError } from "$lib/commands/errors";
import { setLockedPredicate } from "$lib/commands/guard";
import type { Staff } from "$lib/commands/types";

export const staffSessionStore = $state<{
  active: Staff | null;
  pinRequired: boolean;
  loaded: boolean;
}>({
  active: null,
  pinRequired: false,
  loaded: false,
});

export function isLocked(): boolean {
  return staffSessionStore.pinRequired && staffSessionStore.active === null;
}

setLockedPredicate(isLocked);

const sessionListeners = new Set<() => void>();

/** Calls `listener` after every load, login and lock; answers the unsubscribe. */
export function onStaffSessionChange(listener: () => void): () => void {
  sessionListeners.add(listener);
  return () => sessionListeners.delete(listener);
}

function sessionChanged(): void {
  sessionListeners.forEach((listener) => listener());
}

let loading = false;

/** Reads PIN mode and the logged-in cashier; a failure changes nothing, so the screen is not locked on a guess. */
export async function loadStaffSession(): Promise<void> {
  if (loading) return;
  loading = true;
  try {
    const [pinRequired, active] = await Promise.all([
      pos.pinRequired<boolean>(),
      pos.staffActive<Staff | null>(),
    ]);
    staffSessionStore.pinRequired = pinRequired === true;
    staffSessionStore.active = active ?? null;
    staffSessionStore.loaded = true;
  } catch {
    // Keep the last known state.
  } finally {
    loading = false;
  }
  sessionChanged();
}

export type LoginFailureReason =
  "wrong_pin" | "throttled" | "network" | "server";
export type LoginAnswer =
  { ok: true } | { ok: false; reason: LoginFailureReason; message: string };

const WRONG = { reason: "wrong_pin", message: "PIN hatalı" } as const;
const THROTTLED = {
  reason: "throttled",
  message: "Çok fazla deneme yapıldı — bir süre bekleyip tekrar deneyin.",
} as const;

export function loginFailure(err: unknown): {
  reason: LoginFailureReason;
  message: string;
} {
  const coded = parsePosError(err);
  if (coded?.code === "WRONG_PIN") return { ...WRONG };
  if (coded?.code === "PIN_THROTTLED") return { ...THROTTLED };
  const folded = foldTr(errorText(err));
  const has = (...needles: string[]) => needles.some((n) => folded.includes(n));
  if (has("pin hatali", "yanlis pin", "gecersiz pin")) return { ...WRONG };
  if (has("cok fazla deneme", "throttle", "bekleyin")) return { ...THROTTLED };
  if (has("baglanti", "timeout", "timed out", "refused", "ag hatasi", "500"))
    return {
      reason: "network",
      message: "Sunucuya ulaşılamadı — bağlantıyı kontrol edip tekrar deneyin.",
    };
  return {
    reason: "server",
    message: "Giriş yapılamadı — sunucu bir hata döndürdü. Tekrar deneyin.",
  };
}

export async function loginStaff(
  staffId: number,
  pin: string,
): Promise<LoginAnswer> {
  try {
    const staff = await pos.staffLogin<Staff>({ staffId, pin });
    staffSessionStore.active = staff;
    staffSessionStore.pinRequired = true;
    staffSessionStore.loaded = true;
    sessionChanged();
    return { ok: true };
  } catch (err) {
    return { ok: false, ...loginFailure(err) };
  }
}

export async function lockStaff(): Promise<void> {
  try {
    await pos.staffLock();
  } catch {
    // Locking the screen does not wait for the program's consent.
  }
  staffSessionStore.active = null;
  await loadStaffSession();
}
