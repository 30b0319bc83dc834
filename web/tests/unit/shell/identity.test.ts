import { describe, expect, it } from "vitest";
import { deviceLabel, initials, twoLetters } from "$lib/shell/identity";
import type { PosSettings } from "$lib/commands/types";

describe("names", () => {
  it.each([
    ["", "?"],
    ["   ", "?"],
    ["ilker", "İL"],
    ["Ayşe Nur Yılmaz", "AY"],
    ["şule  çelik", "ŞÇ"],
  ])("initials of %j are %s", (name, text) => {
    expect(initials(name)).toBe(text);
  });

  it("the avatar shows two letters or OP", () => {
    expect(twoLetters("irem")).toBe("İR");
    expect(twoLetters(null)).toBe("OP");
  });

  it.each([
    [{ restaurant_name: "  Köşe Kafe " }, "cashier", "Köşe Kafe"],
    [{ restaurant_name: " " }, "kitchen", "Mutfak"],
    [null, "cashier", "Kasa / Tezgah"],
    [null, "bar-2", "bar-2"],
    [null, null, "Cihaz"],
  ])("the device label of %j and %s", (settings, target, label) => {
    expect(deviceLabel(settings as PosSettings | null, target)).toBe(label);
  });
});
