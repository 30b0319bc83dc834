import { describe, expect, it } from "vitest";
import { inkFor, readableChip, contrastRatio, parseColour } from "$lib/colours";

describe("colours", () => {
  it.each([
    ["#fff", [255, 255, 255]],
    [" 18181b ", [24, 24, 27]],
    ["#12345", null],
    ["red", null],
    [null, null],
  ])("%j reads as %j", (text, rgb) => {
    expect(parseColour(text)).toEqual(rgb);
  });

  it("picks white ink on dark colours and dark ink on light ones", () => {
    expect(inkFor("#18181b")).toBe("#ffffff");
    expect(inkFor("#fde047")).toBe("#1c1917");
    expect(inkFor("bozuk")).toBe("#1c1917");
  });

  it("darkens or lightens a chip until its ink is readable", () => {
    expect(readableChip(null)).toEqual({
      background: "transparent",
      ink: "#1c1917",
    });
    for (const colour of ["#ff0000", "#22c55e", "#777777", "#3b82f6"]) {
      const chip = readableChip(colour);
      expect(
        contrastRatio(parseColour(chip.background)!, parseColour(chip.ink)!),
        colour,
      ).toBeGreaterThanOrEqual(4.5);
    }
  });
});
