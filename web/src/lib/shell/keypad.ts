// The numeric keypad's text buffer: digits with at most one point, and whether the next key replaces it.

export interface KeypadBuffer {
  text: string;
  freshEntry: boolean;
}

const MAX_DIGITS = 9;

export function startBuffer(
  value: number,
  allowDecimal: boolean,
): KeypadBuffer {
  if (!Number.isFinite(value) || value === 0)
    return { text: "0", freshEntry: false };
  const text = allowDecimal ? String(value) : String(Math.trunc(value));
  return { text, freshEntry: text !== "0" };
}

export function typeDigit(b: KeypadBuffer, digit: string): KeypadBuffer {
  let text = b.freshEntry ? digit : b.text === "0" ? digit : b.text + digit;
  if ((text.match(/\d/g) ?? []).length > MAX_DIGITS) text = text.slice(0, -1);
  return { text, freshEntry: false };
}

export function typePoint(b: KeypadBuffer): KeypadBuffer {
  if (b.freshEntry) return { text: "0.", freshEntry: false };
  if (b.text.includes(".")) return b;
  if (b.text === "") return { text: "0.", freshEntry: false };
  return { text: b.text + ".", freshEntry: b.freshEntry };
}

export function backspace(b: KeypadBuffer): KeypadBuffer {
  let text = b.text.length <= 1 ? "0" : b.text.slice(0, -1);
  if (text === "" || text === "-") text = "0";
  return { text, freshEntry: false };
}

export function clearBuffer(): KeypadBuffer {
  return { text: "0", freshEntry: false };
}

/** The buffer as a number (a comma counts as the point); unreadable gives 0. */
export function bufferValue(b: KeypadBuffer): number {
  const n = Number.parseFloat(b.text.replace(",", "."));
  return Number.isFinite(n) ? n : 0;
}

/** As shown: the point written as a comma. */
export function bufferDisplay(b: KeypadBuffer): string {
  return b.text.replace(".", ",");
}
