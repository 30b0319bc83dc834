// Days as a Turkish cashier writes them, "gg.aa.yyyy", whatever language the browser runs in; the screens keep
// them as "YYYY-MM-DD" like the commands.

export type DayReading =
  | { kind: "empty" }
  | { kind: "ok"; day: string }
  | { kind: "bad"; message: string };

export const DAY_UNREADABLE =
  "Tarih okunamadı — gg.aa.yyyy biçiminde yazın (örnek: 17.12.2026).";
export const DAY_MISSING = "Tarih girin (gg.aa.yyyy).";

const pad = (n: number) => String(n).padStart(2, "0");

/** "17.12.2026", "17/12/2026", "17-12-2026" and "2026-12-17" all read "2026-12-17"; a day that does not exist is
 * refused. */
export function readDay(text: string): DayReading {
  const s = text.trim();
  if (s === "") return { kind: "empty" };
  let d: number, m: number, y: number;
  const tr = /^(\d{1,2})[./-](\d{1,2})[./-](\d{4})$/.exec(s);
  const iso = /^(\d{4})-(\d{2})-(\d{2})$/.exec(s);
  if (tr) [d, m, y] = [Number(tr[1]), Number(tr[2]), Number(tr[3])];
  else if (iso) [y, m, d] = [Number(iso[1]), Number(iso[2]), Number(iso[3])];
  else return { kind: "bad", message: DAY_UNREADABLE };
  const date = new Date(Date.UTC(y, m - 1, d));
  if (
    y < 1900 ||
    date.getUTCFullYear() !== y ||
    date.getUTCMonth() !== m - 1 ||
    date.getUTCDate() !== d
  )
    return { kind: "bad", message: DAY_UNREADABLE };
  return { kind: "ok", day: `${y}-${pad(m)}-${pad(d)}` };
}

/** "2026-12-17" → "17.12.2026"; anything else unchanged. */
export function dayText(day: string | null | undefined): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day ?? "");
  return m ? `${m[3]}.${m[2]}.${m[1]}` : (day ?? "");
}

/** Why a readable day is outside [min, max], or null. */
export function dayOutside(
  day: string,
  min: string | undefined,
  max: string | undefined,
): string | null {
  if (min && day < min) return `Tarih ${dayText(min)} öncesi olamaz.`;
  if (max && day > max) return `Tarih ${dayText(max)} sonrası olamaz.`;
  return null;
}

export const MOMENT_UNREADABLE =
  "Tarih ve saat okunamadı — gg.aa.yyyy ss:dd biçiminde yazın (örnek: 17.12.2026 20:15).";

/** "17.12.2026 20:15" (or "2026-12-17T20:15") → "2026-12-17T20:15"; empty stays empty. */
export function readMoment(
  text: string,
):
  | { kind: "empty" }
  | { kind: "ok"; moment: string }
  | { kind: "bad"; message: string } {
  const s = text.trim();
  if (s === "") return { kind: "empty" };
  const m = /^(\S+)(?:\s+|T)(\d{1,2})[:.](\d{2})$/.exec(s);
  const day = m ? readDay(m[1]) : null;
  if (!m || !day || day.kind !== "ok")
    return { kind: "bad", message: MOMENT_UNREADABLE };
  const h = Number(m[2]);
  const min = Number(m[3]);
  if (h > 23 || min > 59) return { kind: "bad", message: MOMENT_UNREADABLE };
  return { kind: "ok", moment: `${day.day}T${pad(h)}:${pad(min)}` };
}

/** "2026-12-17T20:15" → "17.12.2026 20:15"; anything else unchanged. */
export function momentText(moment: string | null | undefined): string {
  const m = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2})/.exec(moment ?? "");
  return m ? `${dayText(m[1])} ${m[2]}` : (moment ?? "");
}
