import { describe, expect, it } from "vitest";
import EmptyState from "$lib/components/EmptyState.svelte";
import MoneyText from "$lib/components/MoneyText.svelte";
import { html, visible } from "./fixtures";

describe("components as rendered", () => {
  it("money text and an empty state show their texts", () => {
    expect(visible(html(MoneyText, { value: -12.5, signed: true }))).toBe(
      "-12,50 ₺",
    );
    expect(html(MoneyText, { value: -12.5, signed: true })).toContain(
      "negative",
    );
    expect(
      visible(
        html(EmptyState, {
          title: "Henüz ürün yok.",
          description: "Ürün ekleyin",
        }),
      ),
    ).toBe("Henüz ürün yok. Ürün ekleyin");
  });
});
