import { describe, expect, it } from "vitest";
import Button from "$lib/components/Button.svelte";
import { html, text } from "./fixtures";

describe("components as rendered", () => {
  it("a selected button looks primary", () => {
    const out = html(Button, {
      variant: "outline",
      selected: true,
      children: text("Tablo"),
    });
    expect(out).toMatch(/class="btn primary/);
    expect(out).toContain('type="button"');
  });
});
