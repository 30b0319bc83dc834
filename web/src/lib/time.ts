// Times as the operator reads them: the computer's local time zone.

const pad = (n: number) => String(n).padStart(2, "0");

/** DD.MM.YYYY HH:MM in local time; "-" for no time. */
export function formatDateTime(
  t: string | number | Date | null | undefined,
): string {
  if (t === null || t === undefined || t === "") return "-";
  const d = t instanceof Date ? t : new Date(t);
  if (Number.isNaN(d.getTime())) return "-";
  return `${pad(d.getDate())}.${pad(d.getMonth() + 1)}.${d.getFullYear()} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

/** HH:MM in local time. */
export function formatClock(t: string | Date): string {
  const d = t instanceof Date ? t : new Date(t);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

/** "12sn önce", "3dk önce", "2sa önce", "4gün önce"; "-" for no time. */
export function relativeTime(
  t: string | number | Date | null | undefined,
  now: number = Date.now(),
): string {
  if (t === null || t === undefined || t === "") return "-";
  const then = t instanceof Date ? t.getTime() : new Date(t).getTime();
  if (Number.isNaN(then)) return "-";
  const s = Math.max(0, Math.floor((now - then) / 1000));
  if (s < 60) return `${s}sn önce`;
  if (s < 3600) return `${Math.floor(s / 60)}dk önce`;
  if (s < 86400) return `${Math.floor(s / 3600)}sa önce`;
  return `${Math.floor(s / 86400)}gün önce`;
}
