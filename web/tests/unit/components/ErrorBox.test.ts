import { describe, expect, it } from "vitest";
import ErrorBox from "$lib/components/ErrorBox.svelte";
import { html, visible } from "./fixtures";

describe("components as rendered", () => {
  it("an error box has its default title and retry only with a handler", () => {
    const bare = html(ErrorBox, { message: "Menü yüklenemedi." });
    expect(bare).toContain('role="alert"');
    expect(visible(bare)).toBe("Bir şeyler ters gitti Menü yüklenemedi.");
    const retry = html(ErrorBox, { message: "x", onretry: () => {} });
    expect(visible(retry)).toContain("Tekrar dene");
    const own = html(ErrorBox, {
      title: "Reçete yüklenemedi",
      onretry: () => {},
      retryLabel: "Yeniden yükle",
    });
    expect(visible(own)).toBe("Reçete yüklenemedi Yeniden yükle");
  });
});
