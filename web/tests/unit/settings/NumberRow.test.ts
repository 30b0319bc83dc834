import { afterEach, describe, expect, it } from "vitest";
import type { PosSettings } from "$lib/commands/types";
import NumberRow from "$lib/settings/NumberRow.svelte";
import { page } from "$lib/settings/page-state.svelte";
import { html } from "../components/fixtures";

describe("the keyed number row", () => {
  afterEach(() => {
    page.record = null;
  });

  it("shows the stored number in its field, named by the row's title", () => {
    page.record = { idle_lock_minutes: 15 } as PosSettings;
    const out = html(NumberRow, {
      key: "idle_lock_minutes",
      title: "Kilit",
      text: "",
    });
    expect(out).toMatch(/aria-label="Kilit"[^>]*value="15"/);
  });
});
