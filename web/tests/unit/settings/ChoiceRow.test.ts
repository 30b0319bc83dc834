import { afterEach, describe, expect, it } from "vitest";
import type { PosSettings } from "$lib/commands/types";
import ChoiceRow from "$lib/settings/ChoiceRow.svelte";
import { page } from "$lib/settings/page-state.svelte";
import { html } from "../components/fixtures";

describe("the keyed choice row", () => {
  afterEach(() => {
    page.record = null;
  });

  it("shows its fallback while the record has no value", () => {
    page.record = {} as PosSettings;
    const out = html(ChoiceRow, {
      key: "quick_sale_vat_rate",
      title: "KDV",
      options: [
        { value: 1, label: "%1" },
        { value: 10, label: "%10" },
      ],
      fallback: 10,
    });
    expect(out).toMatch(/aria-checked="true"[^>]*>\s*(<!---->)?%10/);
  });
});
