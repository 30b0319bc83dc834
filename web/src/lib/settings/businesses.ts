// The businesses tab's rules: the palette, the new business form's hint and the printer choices.

import type { Config } from "$lib/commands/types";

export const PALETTE = [
  "#C2612D",
  "#2F6B4F",
  "#2B5F87",
  "#8A4B7D",
  "#7A6A2F",
  "#8C3B3B",
] as const;

export const NEW_BUSINESS_COLOR = "#2F6B4F";

/** Why the form cannot be sent yet, or null when it can: a name and a short code of 1 or 2 characters. */
export function businessFormHint(name: string, code: string): string | null {
  const n = name.trim();
  const c = Array.from(code.trim()).length;
  if (n !== "" && c >= 1 && c <= 2) return null;
  if (n === "" && c === 0) return "Eklemek için ad ve kısa kod girin.";
  if (n === "") return "Eklemek için bir ad girin.";
  return "Eklemek için 1-2 karakterlik bir kısa kod girin (A / B gibi).";
}

/** The printer list of the edit form: the default ("" = none) and one entry per configured printer, by target. */
export function businessPrinterChoices(
  config: Pick<Config, "printers"> | null | undefined,
): { value: string; label: string }[] {
  const printers = config?.printers ?? [];
  if (printers.length === 0) return [];
  return [
    { value: "", label: "Varsayılan yazıcı" },
    ...printers.map((p) => ({ value: p.target, label: p.label || p.target })),
  ];
}

/** The target as sent: trimmed, null for the default printer. */
export function printerTargetOf(
  value: string | null | undefined,
): string | null {
  const t = (value ?? "").trim();
  return t === "" ? null : t;
}
