import { describe, expect, it } from "vitest";
import {
  centsToLira,
  discountAmount,
  liraToCents,
  formatMoney,
  formatTL,
  parseAmount,
  parseQuantity,
  refundShare,
  round2,
  roundToStep,
  splitCardFirst,
  splitCashFirst,
  splitProportional,
  splitThreeWays,
} from "$lib/money";

// Intl writes a narrow no-break space in some locales' output; compare with plain blanks.
const plain = (s: string) => s.replace(/[\u00a0\u202f]/g, " ");

describe("round2", () => {
  it.each([
    [1.005, 1.01],
    [-0.005, -0.01],
    [2.345, 2.35],
    [-2.345, -2.35],
    [0.1 + 0.2, 0.3],
    [10, 10],
    [-0, 0],
    [1.004, 1],
  ])("%d → %d", (x, y) => {
    expect(Object.is(round2(x), y)).toBe(true);
  });
});

describe("kuruş and lira", () => {
  it.each([
    [12345, 123.45],
    [-250, -2.5],
    [1, 0.01],
    [0.4, 0],
  ])("%d kuruş is %d lira", (cents, lira) => {
    expect(centsToLira(cents)).toBe(lira);
  });

  it.each([
    [123.45, 12345],
    [0.07, 7],
    [-0.001, 0],
  ])("%d lira is %d kuruş, never a negative zero", (lira, cents) => {
    expect(Object.is(liraToCents(lira), cents)).toBe(true);
  });
});

describe("roundToStep", () => {
  it.each([
    [12.74, 0.25, 12.75],
    [12.24, 0.5, 12],
    [12.25, 0.5, 12.5],
    [12.345, 0, 12.35],
    [12.345, -1, 12.35],
    [12.3, 0.001, 12.3],
    [7, 1, 7],
    [7.5, 1, 8],
  ])("%d by %d → %d", (amount, step, result) => {
    expect(roundToStep(amount, step)).toBe(result);
  });

  it("rounds an amount that is not finite as round2 does", () => {
    expect(roundToStep(Number.NaN, 0.5)).toBeNaN();
  });
});

describe("formatMoney", () => {
  it.each([
    [1234.5, "₺", "1.234,50 ₺"],
    [-0, "₺", "0,00 ₺"],
    [-0.001, "₺", "0,00 ₺"],
    [Number.NaN, "₺", "0,00 ₺"],
    [Number.POSITIVE_INFINITY, "₺", "0,00 ₺"],
    [-12.5, "₺", "-12,50 ₺"],
    [1000000, "TL", "1.000.000,00 TL"],
  ])("%d", (x, unit, text) => {
    expect(plain(formatMoney(x, unit))).toBe(text);
  });

  it("formatTL writes TL", () => {
    expect(plain(formatTL(5))).toBe("5,00 TL");
  });
});

describe("parseAmount", () => {
  it.each([
    ["1.234,56", 1234.56],
    ["1,5", 1.5],
    ["1.500", 1500],
    ["1.234,5", 1234.5],
    ["12,50", 12.5],
    ["1,234,567", 1234567],
    ["1.234", 1234],
    ["12.5", 12.5],
    [" 1 234,56 ", 1234.56],
    ["", 0],
    ["   ", 0],
    ["abc", 0],
    ["12a", 0],
    ["42", 42],
    ["-5,5", -5.5],
    ["1e5", 0],
    [",5", 0.5],
  ])("%j → %d", (text, value) => {
    expect(parseAmount(text)).toBe(value);
  });
});

describe("parseQuantity", () => {
  it.each([
    ["1,250", 1.25],
    ["1.250", 1.25],
    ["2", 2],
    ["0,5", 0.5],
    ["", 0],
    ["1,2,3", 0],
    ["x", 0],
  ])("%j → %d", (text, value) => {
    expect(parseQuantity(text)).toBe(value);
  });
});

describe("discounts and refunds", () => {
  it.each([
    ["tutar", 30, 100, 30],
    ["tutar", 150, 100, 100],
    ["yuzde", 10, 99.99, 10],
    ["yuzde", 150, 80, 80],
    ["yuzde", 10, 0, 0],
    [null, 10, 100, 0],
    ["tutar", 0, 100, 0],
    ["baska", 10, 100, 0],
  ])("%s %d of %d = %d", (type, value, base, result) => {
    expect(discountAmount(type, value, base)).toBe(result);
  });

  it.each([
    [100, 4, 1, 0, 25],
    [100, 3, 1, 0.1, 30],
    [100, 0, 1, 0, 0],
    [100, 2, 0, 0, 0],
  ])(
    "refundShare(%d, %d, %d, %d) = %d",
    (total, qty, refundQty, ratio, share) => {
      expect(refundShare(total, qty, refundQty, ratio)).toBe(share);
    },
  );
});

describe("payment splits", () => {
  it("gives the card the rest of entered cash, never below 0", () => {
    expect(splitCashFirst(40, 100)).toEqual({ cash: 40, card: 60 });
    expect(splitCashFirst(140, 100)).toEqual({ cash: 100, card: 0 });
    expect(splitCashFirst(-5, 100)).toEqual({ cash: 0, card: 100 });
    expect(splitCashFirst(50, 100, 30)).toEqual({ cash: 50, card: 20 });
  });

  it("gives cash the rest of an entered card amount", () => {
    expect(splitCardFirst(33.33, 100)).toEqual({ card: 33.33, cash: 66.67 });
  });

  it("splits three ways with the meal card first", () => {
    expect(splitThreeWays(30, 50, 100)).toEqual({
      mealCard: 30,
      cash: 50,
      card: 20,
    });
    expect(splitThreeWays(130, 50, 100)).toEqual({
      mealCard: 100,
      cash: 0,
      card: 0,
    });
  });

  it("splits an amount proportionally", () => {
    expect(splitProportional(30, 50, 100)).toEqual({ cash: 15, card: 35 });
    expect(splitProportional(30, 50, 0)).toEqual({ cash: 0, card: 50 });
  });
});
