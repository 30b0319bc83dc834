// A field given no control draws its own line of text, with the caller's kind of keyboard and no browser memory,
// held while the caller's work runs.

import { describe, expect, it } from "vitest";
import Field from "$lib/components/Field.svelte";
import { html, text } from "./fixtures";

const input = (markup: string) => markup.match(/<input[^>]*>/)?.[0] ?? "";

describe("a field", () => {
  it.each([
    [{}, ['type="text"', 'autocomplete="off"', 'value="Çay"']],
    [
      { type: "tel", inputmode: "tel", placeholder: "örn. 0532" },
      ['type="tel"', 'inputmode="tel"', 'placeholder="örn. 0532"'],
    ],
    [{ disabled: true }, ["disabled"]],
  ])("%j draws a labelled text input", (props, attributes) => {
    const markup = html(Field, { label: "Ad", value: "Çay", ...props });
    // Inside the label, so the caption names the input.
    expect(markup).toMatch(
      /<label[^>]*><span[^>]*>Ad<\/span>.*<input.*<\/label>/,
    );
    for (const a of attributes) expect(input(markup)).toContain(a);
  });

  it("keeps the caller's control in place of its own", () => {
    const markup = html(Field, { label: "Sıra", children: text("kendi") });
    expect(markup).toContain("<span>kendi</span>");
    expect(input(markup)).toBe("");
  });
});
