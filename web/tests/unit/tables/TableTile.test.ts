// The map tile rendered to markup: what it shows, what it offers, and that no text from the cloud or an operator is
// ever taken as markup.
import { describe, expect, it } from "vitest";
import { render } from "svelte/server";
import TableTile from "$lib/tables/TableTile.svelte";
import type { TableRow } from "$lib/tables/map";
import { HOSTILE, table, text } from "../fixtures";

const tile = (
  props: Partial<Parameters<typeof TableTile>[1]> & { table: TableRow },
) =>
  render(TableTile, {
    props: {
      now: Date.parse("2026-03-01T12:00:00Z"),
      onchoose: () => {},
      ...props,
    },
  }).body;

describe("the table tile", () => {
  it("shows number, label, state, guests, time open, total and partial payment of a local bill", () => {
    const html = tile({
      table: table({
        label: "Pencere",
        status: "available",
        open_session_id: 9,
        open_total: 450,
        open_since: "2026-03-01T10:45:00Z",
        prepaid_total: 100,
      }),
    });
    expect(html).toContain('aria-label="Masa 5 — Dolu"');
    expect(text(html)).toBe(
      "5 Pencere Dolu 4 1s 15dk 450,00 ₺ Kısmi ödendi · 100,00 ₺",
    );
    expect(html).toContain('title="Adisyon 1s 15dk önce açıldı"');
    expect(html).toMatch(/class="elapsed amber/);
  });

  it("shows the cloud's open total and a reservation on a table without a local bill", () => {
    const html = tile({
      table: table({ status: "occupied", remote_open_total: 80, capacity: 0 }),
      reservation: {
        tableId: 1,
        startsAt: "2026-03-01T20:30:00",
        customerName: "Ece",
        partySize: 2,
      },
    });
    expect(text(html)).toBe("RSV 20:30 5 Dolu 80,00 ₺");
  });

  it("never takes the table's texts as markup", () => {
    const html = tile({ table: table({ table_no: HOSTILE, label: HOSTILE }) });
    expect(html).not.toContain("<img");
    expect(text(html)).toContain(HOSTILE);
  });
});
