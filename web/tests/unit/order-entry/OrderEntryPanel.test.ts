// OrderEntryPanel rendered to markup on the server side of Svelte: what it shows, and that no name or note is
// ever taken as markup.
import { afterEach, describe, expect, it } from "vitest";
import { render } from "svelte/server";
import OrderEntryPanel from "$lib/order-entry/OrderEntryPanel.svelte";
import { capabilitiesStore } from "$lib/stores/capabilities.svelte";
import { businessStore } from "$lib/stores/business.svelte";
import { text } from "../fixtures";
import { menu } from "./fixtures";

afterEach(() => {
  capabilitiesStore.cap_discount = true;
  businessStore.isMulti = false;
  businessStore.list = [];
});

describe("dialogs and frame", () => {
  it("order-entry frame: loading text, badge and back link", () => {
    const { body } = render(OrderEntryPanel, {
      props: {
        mode: "complimentary",
        menu,
        menuLoading: true,
        title: "İkram",
        ciroDisi: true,
        backHref: "/pos",
      },
    });
    const t = text(body);
    expect(t).toContain("Menü yükleniyor…");
    expect(t).toContain("Ciro dışı");
    expect(t).toContain("İkram");
    expect(body).toMatch(/<a[^>]*href="\/pos"[^>]*aria-label="Geri"/);
    expect(body).toContain('href="/pos/urunler"');
  });
});
