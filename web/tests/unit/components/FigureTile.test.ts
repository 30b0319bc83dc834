import { describe, expect, it } from "vitest";
import * as icons from "$lib/icons";
import FigureTile from "$lib/components/FigureTile.svelte";
import { changeDirection } from "$lib/components/ui";
import { html, text, visible } from "./fixtures";

describe("components as rendered", () => {
  it.each([
    ["+12%", "up", "trendUp"],
    ["  -3,50 ₺", "down", "trendDown"],
    ["0", "up", "trendUp"],
    // Only the ASCII hyphen-minus counts as falling.
    ["−5", "up", "trendUp"],
  ] as const)("a figure's change %j is drawn %s", (change, dir, icon) => {
    expect(changeDirection(change)).toBe(dir);
    const markup = html(FigureTile, {
      label: "Gider",
      value: "12,00 ₺",
      change,
      tone: "warning",
    });
    expect(markup).toContain(`class="change ${dir}`);
    const { ICONS } = icons;
    expect(markup).toContain(ICONS[icon]);
  });

  it("a figure tile shows its label, value and caption, or its content in place of the value", () => {
    const plain = html(FigureTile, {
      label: "Kasadan Çıkan",
      value: "40,00 ₺",
      caption: "Beklenen kasadan düşüldü",
      tone: "warning",
    });
    expect(visible(plain)).toBe(
      "Kasadan Çıkan 40,00 ₺ Beklenen kasadan düşüldü",
    );
    expect(plain).toContain('class="value warning');
    expect(plain).not.toContain('class="change');
    const filled = html(FigureTile, {
      label: "Kasa Dışı",
      value: "ignored",
      children: text("3 kayıt"),
    });
    expect(visible(filled)).toBe("Kasa Dışı 3 kayıt");
    expect(filled).toContain('class="value neutral');
  });
});
