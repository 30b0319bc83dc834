// Money is lira with two decimals in the user interface; every sum and split is rounded the same way.

/** Rounds to cents, halves away from zero (the nudge makes 1.005, stored as 1.00499…, round up). */
export function round2(x: number): number {
  const cents = x * 100;
  const nudged = cents >= 0 ? cents + 1e-9 : cents - 1e-9;
  // "+ 0" turns a negative zero into zero.
  return Math.round(nudged) / 100 + 0;
}

/** Kuruş, as the program stores amounts, to lira. */
export function centsToLira(cents: number): number {
  return round2(cents / 100);
}

/** Lira to whole kuruş. */
export function liraToCents(lira: number): number {
  return Math.round(lira * 100) + 0;
}

/** Cash rounding to a step in lira, worked in cents; no step rounds to cents. */
export function roundToStep(amount: number, step: number): number {
  if (!(step > 0) || !Number.isFinite(amount)) return round2(amount);
  const a = Math.round(amount * 100);
  const s = Math.round(step * 100);
  if (s <= 0) return round2(amount);
  return round2((Math.trunc((a + Math.trunc(s / 2)) / s) * s) / 100);
}

const moneyFormat = new Intl.NumberFormat("tr-TR", {
  minimumFractionDigits: 2,
  maximumFractionDigits: 2,
});

/** 1234.5 → "1.234,50 ₺"; a non-finite value or negative zero shows as 0. */
export function formatMoney(x: number, unit = "₺"): string {
  let v = Number.isFinite(x) ? x : 0;
  if (Object.is(v, -0)) v = 0;
  let text = moneyFormat.format(v);
  // A value that rounds to zero must not keep its minus sign.
  if (/^-0([.,]0+)?$/.test(text)) text = text.slice(1);
  return `${text} ${unit}`;
}

export function formatTL(x: number): string {
  return formatMoney(x, "TL");
}

/**
 * A typed money amount: the last "," or "." followed by at most two digits is the decimal mark and the other marks
 * are thousands separators; with three or more digits after it every mark is a thousands separator.
 */
export function parseAmount(text: string): number {
  const s = text.replace(/\s+/g, "");
  if (s === "") return 0;
  const last = Math.max(s.lastIndexOf(","), s.lastIndexOf("."));
  let plain: string;
  if (last < 0) plain = s;
  else {
    const after = s.slice(last + 1);
    if (after.length <= 2)
      plain = s.slice(0, last).replace(/[.,]/g, "") + "." + after;
    else plain = s.replace(/[.,]/g, "");
  }
  if (!/^[+-]?(\d+\.?\d*|\.\d+)$/.test(plain)) return 0;
  const n = Number(plain);
  return Number.isFinite(n) ? n : 0;
}

/**
 * A typed quantity (kilograms, pieces): the comma is the decimal mark, so "1,250" is 1.25; a point is read the
 * same way. Anything that is not one plain decimal number gives 0.
 */
export function parseQuantity(text: string): number {
  return readQuantity(text) ?? 0;
}

// Kilograms and litres carry grams and millilitres: three decimals; the other units two.
const MEASURED_UNITS = new Set(["kg", "lt"]);
const qtyFormats = [2, 3].map(
  (d) =>
    new Intl.NumberFormat("tr-TR", {
      minimumFractionDigits: d,
      maximumFractionDigits: d,
      useGrouping: false,
    }),
);

/** A quantity of a unit, the same on every screen: whole numbers whole, else the unit's decimals ("1,250" kg). */
export function formatQuantity(qty: number, unit: string): string {
  if (!Number.isFinite(qty)) return "0";
  if (Number.isInteger(qty)) return String(qty);
  return qtyFormats[MEASURED_UNITS.has(unit) ? 1 : 0].format(qty);
}

/** A typed quantity read as `parseQuantity` reads it, but null for a text that is not one plain number. */
export function readQuantity(text: string): number | null {
  const s = text.replace(/\s+/g, "").replace(",", ".");
  if (!/^[+-]?(\d+\.?\d*|\.\d+)$/.test(s)) return null;
  const n = Number(s);
  return Number.isFinite(n) ? n : null;
}

/** A discount of "tutar" (an amount) or "yuzde" (a percentage) off a base. */
export function discountAmount(
  type: string | null | undefined,
  value: number | null | undefined,
  base: number,
): number {
  if (!type || !value || !(base > 0)) return 0;
  if (type === "tutar") return round2(Math.min(value, base));
  if (type === "yuzde") return round2((base * Math.min(value, 100)) / 100);
  return 0;
}

export function refundShare(
  lineTotal: number,
  qty: number,
  refundQty: number,
  discountRatio: number,
): number {
  if (!(refundQty > 0) || !(qty > 0)) return 0;
  return round2((lineTotal / qty) * refundQty * (1 - discountRatio));
}

// Payment splits. "covered" is what another method already pays.

export function clampPart(entered: number, total: number): number {
  return Math.min(Math.max(round2(entered), 0), round2(total));
}

export function remaining(total: number, covered: number): number {
  return Math.max(0, round2(round2(total) - covered));
}

/** Cash entered, card takes the rest. */
export function splitCashFirst(
  entered: number,
  total: number,
  covered = 0,
): { cash: number; card: number } {
  const cash = round2(
    Math.min(Math.max(entered, 0), remaining(total, covered)),
  );
  return { cash, card: round2(Math.max(0, total - cash - covered)) };
}

/** Card entered, cash takes the rest. */
export function splitCardFirst(
  entered: number,
  total: number,
  covered = 0,
): { cash: number; card: number } {
  const card = round2(
    Math.min(Math.max(entered, 0), remaining(total, covered)),
  );
  return { card, cash: round2(Math.max(0, total - card - covered)) };
}

/** Meal card, cash, and card for the rest. */
export function splitThreeWays(
  mealCardEntered: number,
  cashEntered: number,
  total: number,
): { mealCard: number; cash: number; card: number } {
  const mealCard = clampPart(mealCardEntered, total);
  const cash = round2(
    Math.min(Math.max(cashEntered, 0), remaining(total, mealCard)),
  );
  return { mealCard, cash, card: round2(Math.max(0, total - cash - mealCard)) };
}

/** The cash and card parts of `amount` in the proportion cashShare : total. */
export function splitProportional(
  cashShare: number,
  amount: number,
  total: number,
): { cash: number; card: number } {
  const cash = total > 0 ? round2((cashShare * amount) / total) : 0;
  return { cash, card: round2(Math.max(0, amount - cash)) };
}
