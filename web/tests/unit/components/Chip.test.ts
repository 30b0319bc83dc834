import { describe, expect, it } from "vitest";
import Chip from "$lib/components/Chip.svelte";
import { html, text } from "./fixtures";

describe("components as rendered", () => {
  it("a chip is a pressable button only with a handler", () => {
    const label = html(Chip, { on: true, children: text("Aktif") });
    expect(label).toMatch(/^(<!--.*?-->)*<span/);
    const button = html(Chip, {
      on: false,
      onclick: () => {},
      children: text("Pasif"),
    });
    expect(button).toContain('aria-pressed="false"');
  });
});
