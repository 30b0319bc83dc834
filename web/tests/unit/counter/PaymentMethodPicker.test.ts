// The counter checkout's PaymentMethodPicker rendered to markup on the server side of Svelte.
import { describe, expect, it } from "vitest";
import { render } from "svelte/server";
import PaymentMethodPicker from "$lib/counter/PaymentMethodPicker.svelte";
import { text } from "../fixtures";

const none = () => {};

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
});
