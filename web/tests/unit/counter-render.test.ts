// The counter checkout's controls and the card charge dialog rendered to markup on the server side of Svelte.
import { describe, expect, it } from "vitest";
import { render } from "svelte/server";
import CounterSplitPanel from "$lib/counter/CounterSplitPanel.svelte";
import DiscountInput from "$lib/counter/DiscountInput.svelte";
import PaymentMethodPicker from "$lib/counter/PaymentMethodPicker.svelte";
import CardIntentDialog from "$lib/payment/CardIntentDialog.svelte";
import type { PaymentIntent } from "$lib/payment/intent";
import { HOSTILE, cartLine, markup, text } from "./fixtures";

const none = () => {};

const intent = (
  statuses: string[],
  names = ["Kahve", "Tatlı"],
): PaymentIntent => ({
  uid: "pi-1",
  status: "pending",
  totalCents: 15000,
  legs: statuses.map((status, i) => ({
    businessId: i + 1,
    businessName: names[i],
    shortCode: `B${i + 1}`,
    color: "#1d4ed8",
    amountCents: i === 0 ? 9000 : 6000,
    status,
  })),
});

const dialog = (i: PaymentIntent | null, busy = false) =>
  render(CardIntentDialog, {
    props: {
      intent: i,
      busy,
      onconfirm: none,
      onunconfirm: none,
      onlater: none,
      oncancel: none,
    },
  }).body;

describe("the card charge dialog", () => {
  it("asks for the first leg's charge on its own terminal", () => {
    const t = text(dialog(intent(["pending", "pending"])));
    expect(t).toContain("Kart Ödemesi — İşletme Başına Çekim");
    expect(t).toContain("0 / 2 çekim tamam");
    expect(t).toContain("Toplam 150,00 ₺");
    expect(t).toContain("Bu siparişte Kahve ve Tatlı ürünleri bulunuyor.");
    expect(t).toContain("Çekilecek tutar 90,00 ₺");
    expect(t).toContain("Çektim (Kahve)");
    expect(t).toContain("İki çekim de onaylanmadan sipariş tamamlanmaz");
    expect(t).not.toContain("geri al");
  });

  it("a confirmed leg reads 'Çekildi' with 'geri al'; the next leg is the one to take", () => {
    const t = text(dialog(intent(["confirmed", "pending"])));
    expect(t).toContain("Çekildi geri al");
    expect(t).toContain("Tatlı ürünü bulundu.");
    expect(t).toContain("Çektim (Tatlı)");
  });

  it("while busy every button waits", () => {
    const html = markup(dialog(intent(["pending", "pending"]), true));
    expect(text(html)).toContain("Kaydediliyor…");
    for (const label of ["Kaydediliyor…", "Sonra", "Ödemeyi İptal Et"])
      expect(
        new RegExp(`<button[^>]*disabled[^>]*>\\s*${label}`).test(html),
      ).toBe(true);
  });

  it.each([
    ["no intent", null],
    ["a single leg", intent(["pending"])],
  ])("is closed with %s", (_, i) => {
    expect(text(dialog(i))).not.toContain("Kart Ödemesi");
  });

  it("never takes a business name as markup", () => {
    const html = dialog(intent(["pending", "pending"], [HOSTILE, "Tatlı"]));
    expect(html).not.toContain("<img");
  });
});

describe("the checkout controls", () => {
  it.each([
    [true, true],
    [false, false],
  ])(
    "the method picker offers the account when allowed (%s)",
    (allowAccount, shown) => {
      const t = text(
        render(PaymentMethodPicker, {
          props: {
            value: "nakit",
            onchange: none,
            onproviderchange: none,
            allowAccount,
          },
        }).body,
      );
      expect(t.startsWith("Nakit Kart Yemek Kartı Parçalı")).toBe(true);
      expect(t.includes("Cari (Veresiye)")).toBe(shown);
    },
  );

  it("the providers show under the meal card", () => {
    const t = text(
      render(PaymentMethodPicker, {
        props: {
          value: "meal_card",
          provider: "pluxee",
          onchange: none,
          onproviderchange: none,
        },
      }).body,
    );
    expect(t).toContain(
      "Multinet Sodexo/Pluxee Edenred/Ticket Setcard Metropol Paye",
    );
  });

  it("the discount shows what is off and what is left", () => {
    const t = text(
      render(DiscountInput, {
        props: {
          subtotal: 80,
          discountType: "yuzde",
          discountValue: 25,
          onchange: none,
        },
      }).body,
    );
    expect(t).toContain("İndirim: -20,00 ₺");
    expect(t).toContain("Ödenecek: 60,00 ₺");
  });

  it("the split panel in line mode lists each line with its method and the balance", () => {
    const a = cartLine({ name: "Köfte", qty: 2, unit_price: 30 });
    const b = cartLine({ name: "Ayran", unit_price: 40 });
    const t = text(
      render(CounterSplitPanel, {
        props: {
          total: 90,
          lines: [a, b],
          split: { cash: 54, card: 36, meal: 0 },
          mode: "kalem",
          lineMethods: { [b.temp_id]: "kart" },
          ontype: none,
          onmode: none,
          onprovider: none,
          onlinepay: none,
        },
      }).body,
    );
    expect(t).toContain("2× Köfte 60,00 ₺ Nakit");
    expect(t).toContain("1× Ayran 40,00 ₺ Kart");
    expect(t).toContain("Tutarlar denk · 90,00 ₺ / 90,00 ₺");
    expect(t).not.toContain("Yemek Kartı");
  });
});
