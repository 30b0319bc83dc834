// The bill actions' rules that need no program: the detail form and what of it changed, the reminder between the
// local clock and the stored UTC text, the transfer and merge candidates and the interim payment's amount.

import { methodChoices } from "$lib/labels";
import { round2 } from "$lib/money";
import { hasLocalBill, type TableRow } from "./map";
import type { SessionView } from "./bill";

/** The header buttons of a bill. */
export type BillAction =
  "detail" | "transfer" | "merge" | "print" | "interim" | "writeOff";

export interface DetailForm {
  note: string;
  /** Local "YYYY-MM-DDTHH:mm", or empty. */
  remind: string;
  guests: number;
  waiter: number | null;
}

const pad = (n: number) => String(n).padStart(2, "0");

/** A stored reminder as the local date and time to the minute; empty when none or unreadable. */
export function reminderLocal(remindAt: string | null | undefined): string {
  if (!remindAt) return "";
  const d = new Date(remindAt);
  if (Number.isNaN(d.getTime())) return "";
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

/** A local date and time as the UTC text the program keeps: "2026-03-01T09:30:00+00:00"; null when empty or bad. */
export function reminderUtc(local: string): string | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(
    local.trim(),
  );
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1).map((x) => Number(x ?? 0));
  const at = new Date(y, mo - 1, d, h, mi, s);
  if (Number.isNaN(at.getTime())) return null;
  return `${at.getUTCFullYear()}-${pad(at.getUTCMonth() + 1)}-${pad(at.getUTCDate())}T${pad(at.getUTCHours())}:${pad(at.getUTCMinutes())}:${pad(at.getUTCSeconds())}+00:00`;
}

export function detailForm(
  bill: Pick<
    SessionView,
    "note" | "note_remind_at" | "guest_count" | "waiter_staff_id"
  >,
): DetailForm {
  return {
    note: bill.note ?? "",
    remind: reminderLocal(bill.note_remind_at),
    guests: bill.guest_count > 0 ? bill.guest_count : 1,
    waiter: bill.waiter_staff_id ?? null,
  };
}

// The same instant written two ways ("Z" or "+00:00") is no change.
function sameReminder(a: string | null, b: string | null): boolean {
  if (a === b) return true;
  if (a === null || b === null) return false;
  const x = new Date(a).getTime();
  return !Number.isNaN(x) && x === new Date(b).getTime();
}

export interface DetailChanges {
  note?: { note: string | null; remindAt: string | null };
  guests?: number;
  waiter?: { staffId: number | null };
}

/** What "Kaydet" sends, part by part: only what differs from the bill. A reminder goes only with a note. */
export function detailChanges(
  bill: Pick<
    SessionView,
    "note" | "note_remind_at" | "guest_count" | "waiter_staff_id"
  >,
  form: DetailForm,
): DetailChanges {
  const changes: DetailChanges = {};
  const trimmed = form.note.trim();
  const note = trimmed === "" ? null : trimmed;
  const remindAt = note === null ? null : reminderUtc(form.remind);
  if (
    note !== (bill.note ?? null) ||
    !sameReminder(remindAt, bill.note_remind_at ?? null)
  )
    changes.note = { note, remindAt };
  if (form.guests >= 1 && form.guests !== bill.guest_count)
    changes.guests = form.guests;
  const waiter = form.waiter ?? null;
  if (waiter !== (bill.waiter_staff_id ?? null))
    changes.waiter = { staffId: waiter };
  return changes;
}

export const partialSaveText = (failures: readonly string[]) =>
  `Kısmen güncellendi — kaydedilemeyenler: ${failures.join("; ")}`;

/** Free tables a bill may move to: no local bill and not its own; what the cloud calls the table does not count. */
export function transferTargets(
  tables: readonly TableRow[],
  ownTableId: number | null,
): TableRow[] {
  return tables.filter((t) => !hasLocalBill(t) && t.id !== ownTableId);
}

/** Tables whose open bill may be merged into this one. */
export function mergeCandidates(
  tables: readonly TableRow[],
  sessionId: number | null,
): TableRow[] {
  return tables.filter(
    (t) => hasLocalBill(t) && t.open_session_id !== sessionId,
  );
}

export type InterimMethod = "nakit" | "kart" | "meal_card" | "account";

export const INTERIM_METHODS = methodChoices<InterimMethod>(
  ["nakit", "kart", "meal_card", "account"],
  ["account"],
);

/** Methods a charge of which may already have gone through a terminal. */
export const asksDuplicate = (m: InterimMethod) =>
  m === "kart" || m === "meal_card";

export interface InterimAmount {
  amount: number;
  /** The remaining amount, when the entered one was above it. */
  capped: number | null;
}

/** The amount to take: the field rounded to cents, lowered to the remaining amount when above it. */
export function interimAmount(
  entered: number | null | undefined,
  remaining: number | null,
): InterimAmount {
  const raw = Number(entered);
  const a = Number.isFinite(raw) ? round2(raw) : 0;
  if (remaining !== null && a > remaining) {
    const capped = round2(remaining);
    return { amount: capped, capped };
  }
  return { amount: a, capped: null };
}

export interface InterimAccount {
  local_id: number;
  name: string;
  phone: string | null;
  balance: number;
}

export const WRITE_OFF_REASONS = [
  "Müşteri ödemeden gitti (kaçak)",
  "Adisyon yanlışlıkla açıldı",
  "Sipariş hazırlanmadan iptal",
  "Diğer",
] as const;

export type FixMethod = "nakit" | "kart" | "meal_card";

export const FIX_METHODS = methodChoices<FixMethod>([
  "nakit",
  "kart",
  "meal_card",
]);

/** The meal-card provider codes, shown as they are in these lists. */
export { mealCardProviders } from "$lib/labels";

/** "Ayşe · 0555 111 22 33 (bakiye 120,00 ₺)"; the phone only when there is one. */
export function accountOption(a: InterimAccount, money: (x: number) => string) {
  const phone = a.phone && a.phone.trim() !== "" ? ` · ${a.phone}` : "";
  return `${a.name}${phone} (bakiye ${money(a.balance)})`;
}
