import { describe, expect, it } from "vitest";
import { render } from "svelte/server";
import MoneyInput from "$lib/components/MoneyInput.svelte";
import {
  MONEY_GROUPING,
  MONEY_NEGATIVE,
  MONEY_TOO_LARGE,
  MONEY_TOO_PRECISE,
  MONEY_UNFINISHED,
  MONEY_UNREADABLE,
  moneyInputText,
  readMoney,
} from "$lib/components/money-input";

// Intl writes a narrow no-break space in some locales' output; compare with plain blanks.
const plain = (s: string) => s.replace(/[\u00a0\u202f]/g, " ");

describe("reading a typed amount of money", () => {
  it.each([
    ["500,50", 50050],
    ["1.234,50", 123450],
    ["1234,50", 123450],
    ["1234.50", 123450],
    ["1,234.50", 123450],
    ["1 234,50", 123450],
    ["1.234", 123400],
    ["1.234.567,8", 123456780],
    ["1,234,567", 123456700],
    ["12,5", 1250],
    ["0,01", 1],
    ["  40 ", 4000],
    ["40 ₺", 4000],
    ["007", 700],
  ])("%j is %i kuruş", (text, cents) => {
    const r = readMoney(text);
    expect(r).toEqual({ kind: "ok", cents, lira: cents / 100 });
  });

  it.each([
    ["12,", MONEY_UNFINISHED],
    ["12.", MONEY_UNFINISHED],
    ["abc", MONEY_UNREADABLE],
    ["1e5", MONEY_UNREADABLE],
    ["12a", MONEY_UNREADABLE],
    [",5", MONEY_UNREADABLE],
    ["1,234", MONEY_TOO_PRECISE],
    ["1.2345", MONEY_TOO_PRECISE],
    ["12,505", MONEY_TOO_PRECISE],
    ["1.23.4", MONEY_GROUPING],
    ["12.34,5.6", MONEY_GROUPING],
    ["1,2.30", MONEY_GROUPING],
    ["1.000.00", MONEY_GROUPING],
    ["-5", MONEY_NEGATIVE],
    ["1234567890123", MONEY_TOO_LARGE],
  ])("%j is refused", (text, message) => {
    expect(readMoney(text)).toEqual({ kind: "bad", message });
  });

  it("reads a blank field as empty", () => {
    expect(readMoney("")).toEqual({ kind: "empty" });
    expect(readMoney("   ")).toEqual({ kind: "empty" });
  });

  it.each([
    [1234.5, "1.234,50"],
    [0, "0,00"],
    [500.5, "500,50"],
    [1234567.89, "1.234.567,89"],
  ])("%d is shown as %j and read back", (lira, shown) => {
    expect(plain(moneyInputText(lira))).toBe(shown);
    const back = readMoney(moneyInputText(lira));
    expect(back.kind === "ok" && back.lira).toBe(lira);
  });
});

describe("the money field", () => {
  const html = (props: Record<string, unknown>) =>
    render(MoneyInput as never, { props } as never).body;

  it("is a text field with the decimal keypad, never a number field", () => {
    const body = html({ label: "Tutar" });
    expect(body).toContain('type="text"');
    expect(body).toContain('inputmode="decimal"');
    expect(body).not.toContain('type="number"');
    expect(body).toContain('aria-label="Tutar"');
  });

  it("shows a value it is given in the Turkish form", () => {
    expect(plain(html({ value: 1234.5 }))).toContain('value="1.234,50"');
  });
});
