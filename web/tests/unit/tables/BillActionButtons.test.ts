import { describe, expect, it } from "vitest";
import { render } from "svelte/server";
import BillActionButtons from "$lib/tables/BillActionButtons.svelte";

describe("the header buttons", () => {
  const header = (hasNote: boolean, printing: boolean) =>
    render(BillActionButtons, {
      props: { hasNote, printing, onaction: () => {} },
    }).body;

  it("are six, each named and with its tooltip; the write-off in the danger colour", () => {
    const html = header(false, false);
    const names = [...html.matchAll(/aria-label="([^"]+)"/g)].map((m) => m[1]);
    expect(names).toEqual([
      "Adisyon işlemleri",
      "Detay",
      "Taşı",
      "Birleştir",
      "Hesap Fişi",
      "Ara Tahsilat",
      "Kayba Yaz",
    ]);
    expect(html).toContain(
      'title="Hesap fişi bas — masaya hesabı göster (adisyon açık kalır)"',
    );
    expect(html).toMatch(/class="action[^"]*danger[^"]*"[^>]*title="Kaçak/);
    expect(html).not.toMatch(/noted/);
  });

  it("turn the note icon amber and spin while the slip prints", () => {
    const html = header(true, true);
    expect(html).toMatch(/class="action[^"]*noted/);
    expect(html).toMatch(/aria-label="Hesap Fişi"[^>]*disabled/);
    expect(html).toContain('class="spinner');
  });
});
