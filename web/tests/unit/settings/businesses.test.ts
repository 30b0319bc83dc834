import { describe, expect, it } from "vitest";
import type { Config } from "$lib/commands/types";
import {
  businessFormHint,
  businessPrinterChoices,
  printerTargetOf,
} from "$lib/settings/businesses";

describe("the new business form", () => {
  it.each([
    ["", "", "Eklemek için ad ve kısa kod girin."],
    ["  ", " ", "Eklemek için ad ve kısa kod girin."],
    ["", "A", "Eklemek için bir ad girin."],
    [
      "Kahveci",
      "",
      "Eklemek için 1-2 karakterlik bir kısa kod girin (A / B gibi).",
    ],
    [
      "Kahveci",
      "ABC",
      "Eklemek için 1-2 karakterlik bir kısa kod girin (A / B gibi).",
    ],
    ["Kahveci", " K ", null],
    ["Kahveci", "KB", null],
  ])("name %j, code %j", (name, code, hint) => {
    expect(businessFormHint(name, code)).toBe(hint);
  });

  it("offers the configured printers by target, the default as none", () => {
    expect(businessPrinterChoices({ printers: [] })).toEqual([]);
    const printers = [
      { label: "Bar Yazıcı", target: "bar", is_default: false },
      { label: null, target: "pasta_bar", is_default: true },
    ] as unknown as Config["printers"];
    expect(businessPrinterChoices({ printers })).toEqual([
      { value: "", label: "Varsayılan yazıcı" },
      { value: "bar", label: "Bar Yazıcı" },
      { value: "pasta_bar", label: "pasta_bar" },
    ]);
    expect(printerTargetOf("  ")).toBeNull();
    expect(printerTargetOf(" bar ")).toBe("bar");
  });
});
