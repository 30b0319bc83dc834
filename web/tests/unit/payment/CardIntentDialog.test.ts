// The card charge dialog rendered to markup on the server side of Svelte.
import { describe, expect, it } from "vitest";
import { render } from "svelte/server";
import CardIntentDialog from "$lib/payment/CardIntentDialog.svelte";
import type { PaymentIntent } from "$lib/payment/intent";
import { HOSTILE, markup, text } from "../fixtures";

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
