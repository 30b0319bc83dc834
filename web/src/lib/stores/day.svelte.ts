// The open business day.

import { pos } from "$lib/commands/api";
import { dedupeRequest, forgetRequests } from "$lib/commands/dedupe";
import { friendlyError } from "$lib/commands/errors";
import type { DaySession } from "$lib/commands/types";

export const dayStore = $state<{
  current: DaySession | null;
  loaded: boolean;
  error: string | null;
}>({
  current: null,
  loaded: false,
  error: null,
});

const RETRY_MS = 5000;
let inflight: Promise<void> | null = null;
let retry: ReturnType<typeof setTimeout> | null = null;

/**
 * Reads the open day; a failure keeps the text and tries once more after five seconds. `fresh` after a change of
 * the day (opened, closed, reopened): a read that started before it, or its shared answer, would show the old day.
 */
export async function loadDay(fresh = false): Promise<void> {
  if (fresh) {
    if (inflight) await inflight;
    forgetRequests("pos_day_current");
  }
  if (inflight) return inflight;
  inflight = readDay().finally(() => {
    inflight = null;
  });
  return inflight;
}

async function readDay(): Promise<void> {
  try {
    const current = await dedupeRequest(
      "pos_day_current",
      () => pos.dayCurrent<DaySession | null>(),
      2000,
    );
    dayStore.current = current ?? null;
    dayStore.loaded = true;
    dayStore.error = null;
    if (retry) clearTimeout(retry);
    retry = null;
  } catch (err) {
    dayStore.error = friendlyError(err);
    if (!retry)
      retry = setTimeout(() => {
        retry = null;
        void loadDay();
      }, RETRY_MS);
  }
}

/** An open day that was opened on an earlier calendar date (local time) than today. */
export function isDayStale(now: Date = new Date()): boolean {
  const day = dayStore.current;
  if (
    !day ||
    (day.closed_at !== null && day.closed_at !== undefined) ||
    !day.opened_at
  )
    return false;
  const opened = new Date(day.opened_at);
  if (Number.isNaN(opened.getTime())) return false;
  return (
    opened.getFullYear() !== now.getFullYear() ||
    opened.getMonth() !== now.getMonth() ||
    opened.getDate() !== now.getDate()
  );
}
