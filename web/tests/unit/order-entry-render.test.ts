// The components rendered to markup on the server side of Svelte: what they show, and that no name or note is
// ever taken as markup.
import { afterEach, describe, expect, it } from "vitest";
import { render } from "svelte/server";
import type { CartLine } from "$lib/basket";
import CartPanel from "$lib/order-entry/CartPanel.svelte";
import ProductGrid from "$lib/order-entry/ProductGrid.svelte";
import ItemOptionsDialog from "$lib/order-entry/ItemOptionsDialog.svelte";
import QuickItemDialog from "$lib/order-entry/QuickItemDialog.svelte";
import OrderEntryPanel from "$lib/order-entry/OrderEntryPanel.svelte";
import CategoryTabs from "$lib/order-entry/CategoryTabs.svelte";
import type { Menu, MenuItem } from "$lib/order-entry/menu";
import { capabilitiesStore } from "$lib/stores/capabilities.svelte";
import { businessStore } from "$lib/stores/business.svelte";
import { HOSTILE, cartLine, markup, text } from "./fixtures";

/** Whether a disabled button starts with this label. */
const disabledButton = (html: string, label: string) =>
  new RegExp(`<button[^>]*disabled[^>]*>\\s*${label}`).test(markup(html));

const item = (
  id: number,
  name: string,
  over: Partial<MenuItem> = {},
): MenuItem => ({
  id,
  name,
  price: 50,
  category_id: 1,
  is_available: true,
  is_box_menu: false,
  business_id: null,
  image_local: null,
  image_url: null,
  sort_order: id,
  modifier_groups: [],
  ...over,
});

const menu: Menu = {
  categories: [
    { id: 1, name: "Izgara", station: "kitchen", sort_order: 1 },
    { id: 2, name: HOSTILE, station: "bar", sort_order: 2 },
    { id: 3, name: "Pasif", station: null, sort_order: 3, is_active: false },
  ],
  items: [
    item(1, "Adana"),
    item(2, "Menü 1", { is_box_menu: true }),
    item(3, "Burger", {
      modifier_groups: [
        {
          id: 1,
          name: "Pişme",
          type: "single",
          is_required: true,
          min_select: 0,
          max_select: 0,
          options: [
            {
              id: 1,
              name: "Az",
              price_delta: 0,
              is_default: false,
              max_qty: null,
            },
          ],
        },
      ],
    }),
    item(4, HOSTILE, { category_id: 2 }),
  ],
};

// Two of the menu's Adana, item 1.
const line = (over: Partial<CartLine> = {}) =>
  cartLine({ temp_id: "t1", name: "Adana", qty: 2, unit_price: 50, ...over });

const rowCallbacks = {
  onqty() {},
  onremove() {},
  onnote() {},
  onservice() {},
  oncheckout() {},
};

afterEach(() => {
  capabilitiesStore.cap_discount = true;
  businessStore.isMulti = false;
  businessStore.list = [];
});

describe("cart panel", () => {
  it("lists lines with modifiers, notes and the line total, escaping every text", () => {
    const { body } = render(CartPanel, {
      props: {
        ...rowCallbacks,
        menu,
        lines: [
          line({
            name: HOSTILE,
            line_note: HOSTILE,
            modifiers: [
              { id: 1, menu_item_id: null, name: "Peynir", price_delta: 5 },
              { id: 2, menu_item_id: null, name: "Soğansız", price_delta: 0 },
            ],
          }),
        ],
      },
    });
    expect(body).not.toContain("<img src=x");
    const t = text(body);
    expect(t).toContain("+ Peynir (5,00 ₺)");
    expect(t).toContain("+ Soğansız");
    expect(t).not.toContain("Soğansız (");
    expect(t).toContain(`“${HOSTILE}”`);
    expect(t).toContain("110,00 ₺");
    expect(t).toContain("2 adet");
  });

  it.each([
    ["tezgah", "Sepet", "Sepet boş", "FİŞ BAS & SIRAYA AL"],
    ["masa", "Yeni Sipariş", "Sepet boş", "Mutfağa Gönder · 0,00 ₺"],
  ] as const)(
    "%s variant: titles, empty text and main button",
    (variant, title, empty, action) => {
      const t = text(
        render(CartPanel, {
          props: { ...rowCallbacks, variant, menu, lines: [] },
        }).body,
      );
      expect(t).toContain(title);
      expect(t).toContain(empty);
      expect(t).toContain("Soldan ürün seçin ya da Hızlı Ürün ekleyin.");
      expect(t).toContain(action);
    },
  );

  it("shows optional controls only with their callbacks", () => {
    const bare = text(
      render(CartPanel, {
        props: { ...rowCallbacks, menu, lines: [line()], parkedCount: 2 },
      }).body,
    );
    for (const label of [
      "Beklet",
      "Temizle",
      "Bekleyen 2",
      "GERİ AL",
      "Nakit",
      "Sonra",
    ])
      expect(bare).not.toContain(label);

    const full = text(
      render(CartPanel, {
        props: {
          ...rowCallbacks,
          menu,
          lines: [line()],
          parkedCount: 2,
          undoLabel: "Adana silindi",
          onpark() {},
          onclear() {},
          onopenparked() {},
          onundo() {},
          onpaymentmethod() {},
          oncourse() {},
        },
      }).body,
    );
    for (const label of [
      "Beklet",
      "Temizle",
      "Bekleyen 2",
      "Adana silindi",
      "GERİ AL",
      "Nakit",
      "Kart",
      "Sonra",
    ])
      expect(full).toContain(label);
  });

  it("gives the table's close button its rule: disabled while lines wait", () => {
    const withLines = render(CartPanel, {
      props: {
        ...rowCallbacks,
        variant: "masa",
        menu,
        lines: [line()],
        onclose() {},
      },
    }).body;
    expect(withLines).toMatch(
      /<button[^>]*disabled[^>]*title="Önce sepetteki kalemleri mutfağa gönderin"/,
    );
    const sending = text(
      render(CartPanel, {
        props: {
          ...rowCallbacks,
          variant: "masa",
          menu,
          lines: [line()],
          submitting: true,
        },
      }).body,
    );
    expect(sending).toContain("Gönderiliyor…");
  });

  it("shows business marks and the distribution only in multi-business mode", () => {
    const lines = [
      line({ business_id: 1 }),
      line({ temp_id: "t2", name: "Kola", business_id: 2 }),
    ];
    businessStore.list = [
      {
        id: 1,
        name: "Kebapçı",
        short_code: "KB",
        color: "#ff0000",
        is_active: true,
        sort_order: 1,
      },
      {
        id: 2,
        name: "Kafe",
        short_code: "KF",
        color: "#0000ff",
        is_active: true,
        sort_order: 2,
      },
    ];
    const single = render(CartPanel, {
      props: { ...rowCallbacks, menu, lines },
    }).body;
    expect(single).not.toContain("İşletme dağılımı");
    expect(text(single)).not.toContain("KB");
    businessStore.isMulti = true;
    const multi = render(CartPanel, {
      props: { ...rowCallbacks, menu, lines },
    }).body;
    expect(multi).toContain('aria-label="İşletme dağılımı"');
    expect(text(multi)).toContain("İşletme: KB");
  });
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
