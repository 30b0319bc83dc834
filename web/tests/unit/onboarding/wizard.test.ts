import { describe, expect, it } from "vitest";
import {
  formatCountdown,
  isWeakPin,
  pinFromKeypad,
  PIN_LENGTH,
  WEAK_PIN,
} from "../../../src/lib/onboarding/wizard";

describe("the first cashier's PIN", () => {
  it.each([
    [0, { error: WEAK_PIN }],
    [2345, { error: WEAK_PIN }],
    [7654, { error: WEAK_PIN }],
    [123, { error: WEAK_PIN }], // 0123 after padding
    [9999, { error: WEAK_PIN }],
    [1357, { pin: "1357" }],
    [190, { pin: "0190" }],
    [12, { pin: "0012" }],
    [12.9, { pin: "0012" }],
    [12345, { error: PIN_LENGTH }],
  ])("keypad %s gives %j", (value, want) => {
    expect(pinFromKeypad(value)).toEqual(want);
  });

  it("counts runs in both directions and nothing else", () => {
    expect(["0123", "6789", "9876", "3210", "5555"].every(isWeakPin)).toBe(
      true,
    );
    expect(["1235", "8901", "0987", "1122"].some(isWeakPin)).toBe(false);
  });
});

it.each([
  [600, "10:00"],
  [61, "1:01"],
  [9, "0:09"],
  [0, "—"],
])("the countdown shows %i s as %s", (s, text) => {
  expect(formatCountdown(s)).toBe(text);
});
