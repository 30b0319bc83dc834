// The amounts every payment screen shows the same way: change, the cash due after rounding, and the quick buttons
// that add to the cash received.

import { round2, roundToStep } from "$lib/money";

/** Change of a cash payment: what was received above the due, 0 while nothing was received. */
export function change(
  received: number | null | undefined,
  due: number,
): number {
  return received && received > 0 ? round2(received - due) : 0;
}

/** The cash rounding of an amount: the nearest multiple of the step, or cents without a step. */
export function roundCash(amount: number, step: number): number {
  return step > 0 ? roundToStep(amount, step) : round2(amount);
}

/** What the drawer takes: the rounded remaining amount plus the tip for cash with a step, else `fallback`. */
export function cashDue(
  method: string,
  step: number,
  remainingAmount: number,
  tip: number,
  fallback: number,
): number {
  return method === "cash" && step > 0
    ? round2(roundCash(remainingAmount, step) + tip)
    : fallback;
}

export const QUICK_CASH = [5, 10, 20, 50, 100, 200] as const;

/** A quick button on the cash received: the amount added, rounded. */
export function addCash(
  received: number | null | undefined,
  amount: number,
): number {
  return round2((received ?? 0) + amount);
}

/** The cash rounding step as set; anything but a positive number is no rounding. */
export function roundingStep(setting: unknown): number {
  const r = Number(setting ?? 0);
  return Number.isFinite(r) && r > 0 ? r : 0;
}
