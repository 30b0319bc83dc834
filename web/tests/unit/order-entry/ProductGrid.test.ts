// ProductGrid rendered to markup on the server side of Svelte: what it shows, and that no name or note is
// ever taken as markup.
import { afterEach, describe, expect, it } from "vitest";
import { render } from "svelte/server";
import ProductGrid from "$lib/order-entry/ProductGrid.svelte";
import { capabilitiesStore } from "$lib/stores/capabilities.svelte";
import { businessStore } from "$lib/stores/business.svelte";
import { text } from "../fixtures";
import { menu } from "./fixtures";

afterEach(() => {
  capabilitiesStore.cap_discount = true;
  businessStore.isMulti = false;
  businessStore.list = [];
});

describe("product grid", () => {
  it("shows sections, badges and escaped names", () => {
    const { body } = render(ProductGrid, {
      props: { menu, onadd() {}, onquick() {} },
    });
    expect(body).not.toContain("<img src=x");
    const t = text(body);
    expect(t).toContain("Izgara (3)");
    expect(t).toContain("Box Menü");
    expect(t).toContain("Seçenekli");
    expect(t).toContain("Hızlı Ürün");
    expect(body).toContain('placeholder="Ürün ara... ( / )"');
  });

  it("tells an empty menu and an empty category apart", () => {
    const none = text(
      render(ProductGrid, {
        props: { menu: { categories: [], items: [] }, onadd() {} },
      }).body,
    );
    expect(none).toContain("Henüz ürün yok");
    expect(none).toContain("Ürün Ekle");
    const empty = text(
      render(ProductGrid, { props: { menu, activeCategory: 3, onadd() {} } })
        .body,
    );
    expect(empty).toContain("Bu kategoride ürün yok.");
  });
});
