// The counter checkout's CounterSplitPanel rendered to markup on the server side of Svelte.
import { describe, expect, it } from "vitest";
import { render } from "svelte/server";
import CounterSplitPanel from "$lib/counter/CounterSplitPanel.svelte";
import { cartLine, text } from "../fixtures";

const none = () => {};

describe("the checkout controls", () => {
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
