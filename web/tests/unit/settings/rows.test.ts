import { afterEach, describe, expect, it } from "vitest";
import type { PosSettings } from "$lib/commands/types";
import ChoiceRow from "$lib/settings/ChoiceRow.svelte";
import NumberRow from "$lib/settings/NumberRow.svelte";
import SwitchRow from "$lib/settings/SwitchRow.svelte";
import { page } from "$lib/settings/page-state.svelte";
import { html } from "../components/fixtures";

// A row that reads its own setting shows the stored value, or its fallback while the record has none.
describe("the keyed setting rows", () => {
  afterEach(() => {
    page.record = null;
    page.saving = false;
  });

  const vat = [
    { value: 1, label: "%1" },
    { value: 10, label: "%10" },
  ];
  const cases: {
    name: string;
    record: Partial<PosSettings>;
    render: () => string;
    shows: RegExp;
  }[] = [
    {
      name: "a switch that is on",
      record: { kiosk_fullscreen: true },
      render: () =>
        html(SwitchRow, { key: "kiosk_fullscreen", title: "Kiosk", text: "" }),
      shows: /aria-label="Kiosk" aria-checked="true"/,
    },
    {
      name: "a switch with no value, on by its fallback",
      record: {},
      render: () =>
        html(SwitchRow, {
          key: "kds_sound",
          title: "Ses",
          text: "",
          fallback: true,
        }),
      shows: /aria-checked="true"/,
    },
    {
      name: "a choice with no value, on its fallback",
      record: {},
      render: () =>
        html(ChoiceRow, {
          key: "quick_sale_vat_rate",
          title: "KDV",
          options: vat,
          fallback: 10,
        }),
      shows: /aria-checked="true"[^>]*>\s*(<!---->)?%10/,
    },
    {
      name: "a number",
      record: { idle_lock_minutes: 15 },
      render: () =>
        html(NumberRow, { key: "idle_lock_minutes", title: "Kilit", text: "" }),
      shows: /aria-label="Kilit"[^>]*value="15"/,
    },
  ];

  it.each(cases)("$name", ({ record, render, shows }) => {
    page.record = record as PosSettings;
    expect(render()).toMatch(shows);
  });

  it("greys the control while a save is under way", () => {
    page.record = { kiosk_fullscreen: false } as PosSettings;
    page.saving = true;
    const out = html(SwitchRow, {
      key: "kiosk_fullscreen",
      title: "Kiosk",
      text: "",
    });
    expect(out).toMatch(/role="switch"[^>]*disabled/);
  });
});
