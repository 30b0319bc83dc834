import { printKindLabel, printTargetLabel } from "$lib/labels";
import { describe, expect, it } from "vitest";

describe("the recent print jobs", () => {
  it.each([
    ["order_ticket", "kitchen", "Mutfak fişi", "Mutfak"],
    ["bill", "cashier", "Hesap", "Kasa / Tezgah"],
    ["test", "bar", "Test fişi", "Bar"],
    ["a_newer_kind", "terrace", "Yazdırma işi", "terrace"],
  ])("%s to %s reads %s → %s", (kind, target, kindText, targetText) => {
    expect(printKindLabel(kind)).toBe(kindText);
    expect(printTargetLabel(target)).toBe(targetText);
  });
});
