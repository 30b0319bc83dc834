// CategoryTabs rendered to markup on the server side of Svelte: what it shows, and that no name or note is
// ever taken as markup.
import { afterEach, describe, expect, it } from "vitest";
import { render } from "svelte/server";
import CategoryTabs from "$lib/order-entry/CategoryTabs.svelte";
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
  it("category tabs hide inactive categories and escape names", () => {
    const { body } = render(CategoryTabs, {
      props: { categories: menu.categories, onselect() {} },
    });
    expect(body).toContain('aria-label="Menü kategorileri"');
    expect(body).not.toContain("<img src=x");
    const t = text(body);
    expect(t).toContain("Tümü");
    expect(t).not.toContain("Pasif");
  });
});
