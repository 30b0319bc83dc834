// The kitchen board's settings as the program keeps them, and the lists it keeps in local storage: the station
// chosen and the server ids acknowledged or in preparation.

export interface BoardSettings {
  sound: boolean;
  volume: number;
  warn: number;
  urgent: number;
  fontScale: number;
}

const num = (v: unknown, fallback: number) =>
  typeof v === "number" && Number.isFinite(v) ? v : fallback;

export function boardSettings(
  s: Partial<Record<string, unknown>> | null | undefined,
): BoardSettings {
  return {
    sound: s?.kds_sound !== false,
    volume: Math.min(1, Math.max(0, num(s?.kds_volume, 1))),
    warn: Math.max(1, num(s?.kds_warn_minutes, 5)),
    urgent: Math.max(1, num(s?.kds_urgent_minutes, 10)),
    fontScale: Math.min(1.6, Math.max(0.8, num(s?.kds_font_scale, 1))),
  };
}

export const STATION_KEY = "pos.kds.stationFilter.v1";
export const SERVER_ACKED_KEY = "pos.kds.serverAcked.v1";
export const SERVER_PREPPING_KEY = "pos.kds.serverPrepping.v1";
export const REMOTE_ACKED_KEY = "pos.kds.remoteAcked.v1";

type Storage = Pick<globalThis.Storage, "getItem" | "setItem">;

const storage = (): Storage | null => {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
};

/** A stored list of numbers; anything unreadable, and any element that is not a number, is left out. */
export function readIds(
  key: string,
  from: Storage | null = storage(),
): Set<number> {
  try {
    const parsed: unknown = JSON.parse(from?.getItem(key) ?? "[]");
    if (!Array.isArray(parsed)) return new Set();
    return new Set(
      parsed.filter(
        (x): x is number => typeof x === "number" && Number.isFinite(x),
      ),
    );
  } catch {
    return new Set();
  }
}

export function writeIds(
  key: string,
  ids: ReadonlySet<number>,
  to: Storage | null = storage(),
): void {
  try {
    to?.setItem(key, JSON.stringify([...ids]));
  } catch {
    // A full or barred storage only loses the offline start.
  }
}

export function readStation(from: Storage | null = storage()): string {
  try {
    const v = from?.getItem(STATION_KEY);
    return v && v.trim() !== "" ? v : "all";
  } catch {
    return "all";
  }
}

export function writeStation(station: string, to: Storage | null = storage()) {
  try {
    to?.setItem(STATION_KEY, station);
  } catch {
    // As above.
  }
}

/** The number a server id is sent as; the cloud's ids are whole numbers. */
export const serverIdOf = (v: unknown): number | null => {
  const n = typeof v === "string" ? Number(v) : v;
  return typeof n === "number" && Number.isInteger(n) ? n : null;
};
