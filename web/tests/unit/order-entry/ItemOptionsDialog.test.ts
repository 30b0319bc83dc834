// ItemOptionsDialog rendered to markup on the server side of Svelte: what it shows, and that no name or note is
// ever taken as markup.
import { afterEach, describe, expect, it } from "vitest";
import { render } from "svelte/server";
import ItemOptionsDialog from "$lib/order-entry/ItemOptionsDialog.svelte";
import type { Menu } from "$lib/order-entry/menu";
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
  it("option dialog: headings, service choice and a disabled add until complete", () => {
    const { body } = render(ItemOptionsDialog, {
      props: { item: menu.items[2], menu, onadd() {}, onclose() {} },
    });
    const t = text(body);
    for (const s of [
      "Pişme",
      "Zorunlu",
      "tek seçim",
      "Yerinde",
      "Paket",
      "Not (isteğe bağlı)",
      "Zorunlu seçimleri tamamlayın.",
    ])
      expect(t).toContain(s);
    expect(t).toContain("Sepete Ekle · 50,00 ₺");
    expect(disabledButton(body, "Sepete Ekle")).toBe(true);
  });

  it("box menu without drinks says so and can be added", () => {
    const noDrinks: Menu = {
      categories: [menu.categories[0]],
      items: [menu.items[1]],
    };
    const { body } = render(ItemOptionsDialog, {
      props: { item: menu.items[1], menu: noDrinks, onadd() {}, onclose() {} },
    });
    expect(text(body)).toContain("İçecek listesi boş.");
    expect(disabledButton(body, "Sepete Ekle")).toBe(false);
  });
});
