// Reading a typed amount of money the way a Turkish cashier writes it, and refusing what cannot be read. The
// browser's number input is no help here: under a non-Turkish locale it drops the comma ("500,50" becomes 50050).

export type MoneyReading =
  | { kind: "empty" }
  | { kind: "ok"; cents: number; lira: number }
  | { kind: "bad"; message: string };

export const MONEY_UNREADABLE =
  "Tutar okunamadı — yalnız rakam, virgül ve nokta yazın (örnek: 1.234,50).";
export const MONEY_UNFINISHED =
  "Tutar yarım kalmış — virgülden sonra kuruşu yazın ya da virgülü silin.";
export const MONEY_TOO_PRECISE =
  "Tutarda virgülden sonra en çok iki hane olabilir (örnek: 12,50).";
export const MONEY_GROUPING =
  "Binlik ayracı yanlış yerde — 1.234,50 ya da 1234,50 yazın.";
export const MONEY_NEGATIVE = "Tutar eksi olamaz.";
export const MONEY_TOO_LARGE = "Tutar çok büyük.";

// Beyond this a lira amount no longer survives the trip through a double as whole kuruş.
const MAX_WHOLE_DIGITS = 12;

/**
 * "1.234,50", "1234,50", "1234.50", "1,234.50" and "1 234,50" all read 123450 kuruş. The last mark followed by one
 * or two digits is the decimal mark; a point followed by three digits, or a mark that repeats, groups thousands.
 * A comma followed by three digits would be a third decimal in Turkish, so it is refused rather than guessed.
 */
export function readMoney(text: string): MoneyReading {
  const s = text.replace(/[\s\u00a0\u202f]+/g, "").replace(/(₺|TL)$/i, "");
  if (s === "") return { kind: "empty" };
  if (s.startsWith("-")) {
    return /^-[\d.,]+$/.test(s)
      ? { kind: "bad", message: MONEY_NEGATIVE }
      : { kind: "bad", message: MONEY_UNREADABLE };
  }
  if (!/^\d[\d.,]*$/.test(s)) return { kind: "bad", message: MONEY_UNREADABLE };
  if (/[.,]$/.test(s)) return { kind: "bad", message: MONEY_UNFINISHED };

  let whole = s;
  let fraction = "";
  const last = Math.max(s.lastIndexOf(","), s.lastIndexOf("."));
  if (last >= 0) {
    const mark = s[last];
    const after = s.slice(last + 1);
    const before = s.slice(0, last);
    const marksBefore = before.replace(/\d/g, "");
    const other = mark === "," ? "." : ",";
    const decimal =
      marksBefore.includes(other) ||
      (!marksBefore.includes(mark) && after.length !== 3) ||
      (mark === "," && !marksBefore.includes(","));
    if (decimal) {
      if (after.length > 2) return { kind: "bad", message: MONEY_TOO_PRECISE };
      if (marksBefore.includes(mark))
        return { kind: "bad", message: MONEY_GROUPING };
      whole = before;
      fraction = after;
    }
    if (!grouped(whole)) return { kind: "bad", message: MONEY_GROUPING };
    whole = whole.replace(/[.,]/g, "");
  }
  const digits = whole.replace(/^0+(?=\d)/, "");
  if (digits.length > MAX_WHOLE_DIGITS)
    return { kind: "bad", message: MONEY_TOO_LARGE };
  const cents = Number(digits) * 100 + Number(fraction.padEnd(2, "0"));
  return { kind: "ok", cents, lira: cents / 100 };
}

// Plain digits, or thousands grouped by one kind of mark: 1–3 digits, then groups of exactly three.
function grouped(whole: string): boolean {
  if (/^\d+$/.test(whole)) return true;
  return /^\d{1,3}(\.\d{3})+$/.test(whole) || /^\d{1,3}(,\d{3})+$/.test(whole);
}

const inputFormat = new Intl.NumberFormat("tr-TR", {
  minimumFractionDigits: 2,
  maximumFractionDigits: 2,
  useGrouping: true,
});

/** The Turkish form a money field shows once it is read: 1234.5 → "1.234,50". */
export function moneyInputText(lira: number): string {
  return inputFormat.format(lira);
}

/** A typed amount in lira as a money field reads it; NaN for a blank or unreadable text, which no check accepts. */
export function amountOf(text: string): number {
  const r = readMoney(text);
  return r.kind === "ok" ? r.lira : NaN;
}
