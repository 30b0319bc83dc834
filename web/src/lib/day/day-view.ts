// The page-wide figures every card of the day screen reads the same way.

import { settingsStore } from "$lib/stores/settings.svelte";
import { countedForClose, overThreshold, variance } from "./day";
import type { DayScreen } from "./day-screen.svelte";

export const blindCount = () => settingsStore.value?.blind_count === true;

export function varianceThreshold(): number {
  const t = Number(settingsStore.value?.cash_variance_threshold ?? 0);
  return Number.isFinite(t) ? t : 0;
}

/** The counted cash of the close, the expected cash and what lies between them. */
export function closeFigures(screen: DayScreen) {
  const counted = countedForClose(screen.closer);
  const expected = screen.expected;
  const v = variance(counted, expected);
  return {
    counted,
    expected,
    variance: v,
    over: overThreshold(v, varianceThreshold()),
  };
}
