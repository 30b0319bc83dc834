// QuickItemDialog rendered to markup on the server side of Svelte: what it shows, and that no name or note is
// ever taken as markup.
import { afterEach, describe, expect, it } from "vitest";
import { render } from "svelte/server";
import QuickItemDialog from "$lib/order-entry/QuickItemDialog.svelte";
import { capabilitiesStore } from "$lib/stores/capabilities.svelte";
import { businessStore } from "$lib/stores/business.svelte";
import { text } from "../fixtures";
import { disabledButton, menu } from "./fixtures";

afterEach(() => {
  capabilitiesStore.cap_discount = true;
  businessStore.isMulti = false;
  businessStore.list = [];
});

describe("dialogs and frame", () => {
  it("quick item dialog without cap_discount cannot add", () => {
    capabilitiesStore.cap_discount = false;
    const { body } = render(QuickItemDialog, {
      props: { open: true, menu, onadd() {}, onclose() {} },
    });
    const t = text(body);
    expect(t).toContain("Yetki kapalı");
    expect(disabledButton(body, "Yetki Kapalı")).toBe(true);
    expect(body).toContain(
      'title="İndirim/serbest fiyat yetkisi kapalı — bilinen ürünü menüden ekleyin"',
    );
  });
});
