import { describe, expect, it } from "vitest";
import DataTable from "$lib/components/DataTable.svelte";
import { html, visible } from "./fixtures";

describe("components as rendered", () => {
  it("a data table aligns columns and says Kayıt yok without rows", () => {
    const columns = [
      { key: "name", label: "Ürün" },
      { key: "price", label: "Fiyat", align: "right" },
      { key: "state", label: "Durum", align: "center" },
    ];
    const empty = html(DataTable, { columns, rows: [], key: () => 0 });
    expect(empty).toMatch(/colspan="3"/);
    expect(visible(empty)).toBe("Ürün Fiyat Durum Kayıt yok");
    const full = html(DataTable, {
      columns,
      rows: [{ id: 1, name: "<b>Çay</b>", price: 20, state: null }],
      key: (r: { id: number }) => r.id,
    });
    expect(full).not.toContain("Kayıt yok");
    // Row text is text, never markup.
    expect(full).toContain("&lt;b>Çay&lt;/b>");
    expect(full).toMatch(/<th class="right[^"]*"[^>]*>Fiyat/);
    // A missing value is an empty cell.
    expect(visible(full)).toBe("Ürün Fiyat Durum &lt;b>Çay&lt;/b> 20");
  });
});
