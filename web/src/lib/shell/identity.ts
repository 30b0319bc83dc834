// How the device and the cashier are named in the rail, the header and the lock screen.

import type { PosSettings } from "$lib/commands/types";
import { deviceTargetLabel } from "$lib/labels";

/** The first two letters, upper-cased by Turkish rules; "OP" (the operator) when there is no name. */
export function twoLetters(name: string | null | undefined): string {
  const n = (name ?? "").trim();
  return n
    ? Array.from(n).slice(0, 2).join("").toLocaleUpperCase("tr-TR")
    : "OP";
}

/** Lock-screen initials: first two letters of a single word, else the first letters of the first and last word. */
export function initials(name: string | null | undefined): string {
  const words = (name ?? "").split(/\s+/).filter((w) => w !== "");
  if (words.length === 0) return "?";
  if (words.length === 1)
    return Array.from(words[0]).slice(0, 2).join("").toLocaleUpperCase("tr-TR");
  const first = (w: string) => Array.from(w)[0];
  return (first(words[0]) + first(words[words.length - 1])).toLocaleUpperCase(
    "tr-TR",
  );
}

export function deviceLabel(
  settings: PosSettings | null,
  printerTarget: string | null | undefined,
): string {
  const name = settings?.restaurant_name?.trim();
  if (name) return name;
  return printerTarget ? deviceTargetLabel(printerTarget) : "Cihaz";
}
