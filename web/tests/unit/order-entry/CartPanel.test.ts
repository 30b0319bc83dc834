// CartPanel rendered to markup on the server side of Svelte: what it shows, and that no name or note is
// ever taken as markup.
import { afterEach, describe, expect, it } from "vitest";
import { render } from "svelte/server";
import type { CartLine } from "$lib/basket";
import CartPanel from "$lib/order-entry/CartPanel.svelte";
import { capabilitiesStore } from "$lib/stores/capabilities.svelte";
import { businessStore } from "$lib/stores/business.svelte";
import { HOSTILE, cartLine, text } from "../fixtures";
import { menu } from "./fixtures";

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
