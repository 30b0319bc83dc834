import { describe, expect, it } from "vitest";
import {
  backspace,
  bufferDisplay,
  bufferValue,
  startBuffer,
  typeDigit,
  typePoint,
  type KeypadBuffer,
} from "$lib/shell/keypad";

describe("the numeric keypad", () => {
  const run = (start: KeypadBuffer, keys: string) =>
    [...keys].reduce(
      (b, k) =>
        k === "," ? typePoint(b) : k === "<" ? backspace(b) : typeDigit(b, k),
      start,
    );

  it.each([
    ["opening with 12.5 shows 12,5", startBuffer(12.5, true), "", "12,5", 12.5],
    [
      "the first key replaces the shown value",
      startBuffer(12.5, true),
      "3",
      "3",
      3,
    ],
    [
      "without decimals the whole part is shown",
      startBuffer(12.5, false),
      "",
      "12",
      12,
    ],
    [
      "ten digits keep the first nine",
      startBuffer(0, false),
      "1234567890",
      "123456789",
      123456789,
    ],
    ["a leading 0 is replaced", startBuffer(0, true), "07", "7", 7],
    ["backspace on 7 gives 0", startBuffer(7, false), "<", "0", 0],
    [
      "a point after a fresh value starts 0,",
      startBuffer(8, true),
      ",5",
      "0,5",
      0.5,
    ],
    ["a second point is ignored", startBuffer(0, true), "1,2,3", "1,23", 1.23],
    [
      "a point keeps nine digits",
      startBuffer(0, true),
      "12345678,99",
      "12345678,9",
      12345678.9,
    ],
    [
      "an unreadable start counts as 0",
      startBuffer(Number.NaN, true),
      "5",
      "5",
      5,
    ],
  ])("%s", (_name, start, keys, shown, value) => {
    const b = run(start, keys);
    expect(bufferDisplay(b)).toBe(shown);
    expect(bufferValue(b)).toBe(value);
  });
});
