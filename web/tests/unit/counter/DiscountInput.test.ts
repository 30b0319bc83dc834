// The counter checkout's DiscountInput rendered to markup on the server side of Svelte.
import { describe, expect, it } from "vitest";
import { render } from "svelte/server";
import DiscountInput from "$lib/counter/DiscountInput.svelte";
import { text } from "../fixtures";

const none = () => {};

describe("the checkout controls", () => {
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
});
