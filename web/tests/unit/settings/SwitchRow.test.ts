import { afterEach, describe, expect, it } from "vitest";
import type { PosSettings } from "$lib/commands/types";
import SwitchRow from "$lib/settings/SwitchRow.svelte";
import { page } from "$lib/settings/page-state.svelte";
import { html } from "../components/fixtures";

// A switch that reads its own setting shows the stored value, or its fallback while the record has none.
describe("the keyed switch row", () => {
  afterEach(() => {
    page.record = null;
    page.saving = false;
  });

  it.each([
    {
      name: "a switch that is on",
      record: { kiosk_fullscreen: true },
      props: { key: "kiosk_fullscreen", title: "Kiosk", text: "" },
      shows: /aria-label="Kiosk" aria-checked="true"/,
    },
    {
      name: "a switch with no value, on by its fallback",
      record: {},
      props: { key: "kds_sound", title: "Ses", text: "", fallback: true },
      shows: /aria-checked="true"/,
    },
  ])("$name", ({ record, props, shows }) => {
    page.record = record as PosSettings;
    expect(html(SwitchRow, props)).toMatch(shows);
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
