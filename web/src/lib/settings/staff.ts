// The cashiers tab's rules: the three-way permissions, the limit fields, the cloud link choices and warnings.

import type { Staff } from "$lib/commands/types";

export { pinFromKeypad } from "$lib/onboarding/wizard";

export interface CloudUser {
  id: number | string;
  name: string;
  email: string;
  is_active: boolean;
}

export type PermissionKey = "can_void" | "can_reports" | "can_close_day";

export const PERMISSIONS: ReadonlyArray<readonly [PermissionKey, string]> = [
  ["can_void", "İade/İptal"],
  ["can_reports", "Rapor"],
  ["can_close_day", "Gün Kapatma"],
];

/** A list's value is a text: "" stands for the default (null). */
export const PERMISSION_CHOICES: ReadonlyArray<readonly [string, string]> = [
  ["", "Varsayılan"],
  ["true", "İzinli"],
  ["false", "Kapalı"],
];

export function permissionValue(v: boolean | null | undefined): string {
  return v === true ? "true" : v === false ? "false" : "";
}

const permissionOf = (text: string): boolean | null =>
  text === "true" ? true : text === "false" ? false : null;

/** The arguments of a permission change: the changed value and the two others as stored. */
export function permissionArgs(staff: Staff, key: PermissionKey, text: string) {
  const value = (k: PermissionKey) =>
    k === key ? permissionOf(text) : (staff[k] ?? null);
  return {
    id: staff.id,
    canVoid: value("can_void"),
    canReports: value("can_reports"),
    canCloseDay: value("can_close_day"),
  };
}

/** The two limit fields as shown: lira and percent, empty for no limit. */
export function limitFields(staff: Staff): { comp: string; discount: string } {
  const cents = staff.comp_limit_cents;
  const pct = staff.discount_max_pct;
  return {
    comp: cents === null || cents === undefined ? "" : String(cents / 100),
    discount: pct === null || pct === undefined ? "" : String(pct),
  };
}

const readNumber = (text: string) => Number(text.trim().replace(",", "."));

/** The typed limits as sent, or the refusal text; an empty field means no limit. */
export function limitsFrom(
  comp: string | number | null | undefined,
  discount: string | number | null | undefined,
):
  | { compLimitCents: number | null; discountMaxPct: number | null }
  | { error: string } {
  const c = String(comp ?? "").trim();
  const d = String(discount ?? "").trim();
  let compLimitCents: number | null = null;
  if (c !== "") {
    const lira = readNumber(c);
    if (!Number.isFinite(lira) || lira <= 0)
      return {
        error:
          "İkram limiti geçerli bir pozitif tutar olmalı (sınırsız için boş bırakın)",
      };
    compLimitCents = Math.round(lira * 100);
  }
  let discountMaxPct: number | null = null;
  if (d !== "") {
    const pct = readNumber(d);
    if (!Number.isFinite(pct) || pct < 0 || pct > 100)
      return { error: "İndirim yüzdesi 0-100 arasında olmalı" };
    discountMaxPct = pct;
  }
  return { compLimitCents, discountMaxPct };
}

const sameId = (a: unknown, b: unknown) =>
  a !== null && a !== undefined && String(a) === String(b);

/** The cloud link list: unlinked, every cloud user, and a linked id the cloud no longer lists. */
export function cloudChoices(
  staff: Staff,
  users: readonly CloudUser[],
): { value: string; label: string }[] {
  const out = [{ value: "", label: "Bağsız (yalnız yerel)" }];
  for (const u of users)
    out.push({
      value: String(u.id),
      label: `${u.name || u.email}${u.is_active ? "" : " · pasif"}`,
    });
  const linked = staff.cloud_user_id;
  if (
    linked !== null &&
    linked !== undefined &&
    !users.some((u) => sameId(u.id, linked))
  )
    out.push({ value: String(linked), label: `#${linked} · bulutta yok` });
  return out;
}

export function showsCloudLink(
  staff: Staff,
  users: readonly CloudUser[],
): boolean {
  return (
    users.length > 0 ||
    (staff.cloud_user_id !== null && staff.cloud_user_id !== undefined)
  );
}

/** An active member linked to a cloud user that is gone or inactive is locked at the next sync. */
export function locksAtSync(
  staff: Staff,
  users: readonly CloudUser[],
): boolean {
  const linked = staff.cloud_user_id;
  if (!staff.is_active || linked === null || linked === undefined) return false;
  const user = users.find((u) => sameId(u.id, linked));
  return !user || !user.is_active;
}

/** The link as sent: the cloud user's id (a number when it reads as one), or null to unlink. */
export function cloudIdOf(value: string): number | string | null {
  if (value === "") return null;
  const n = Number(value);
  return Number.isSafeInteger(n) ? n : value;
}

export function initials(name: string): string {
  return Array.from(name.trim()).slice(0, 2).join("").toLocaleUpperCase("tr");
}
