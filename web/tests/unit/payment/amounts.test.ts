// The amounts every payment screen shows alike: change, the cash due after rounding, and the rounding step read
// from the settings.

import { describe, expect, it } from "vitest";
import { cashDue, change, roundingStep } from "$lib/payment/amounts";

describe("payment amounts", () => {
  it.each([
    [0, 50, 0],
    [100, 86.5, 13.5],
    [50, 86.5, -36.5],
  ])("received %d of %d gives change %d", (received, due, c) => {
    expect(change(received, due)).toBe(c);
  });

  it.each([
    ["cash", 0.5, 10.3, 2, 99, 12.5],
    ["cash", 0, 10.2, 2, 12.2, 12.2],
    ["card", 0.5, 10.2, 2, 12.2, 12.2],
  ])("cash due of %s with step %d", (method, step, rem, tip, fallback, due) => {
    expect(cashDue(method, step, rem, tip, fallback)).toBe(due);
  });

  it.each([
    [0.25, 0.25],
    ["0.5", 0.5],
    [undefined, 0],
    [null, 0],
    [-1, 0],
    ["abc", 0],
  ])("the rounding setting %j is a step of %d", (setting, step) => {
    expect(roundingStep(setting)).toBe(step);
  });
});
