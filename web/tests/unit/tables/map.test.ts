import { describe, expect, it } from "vitest";
import {
  displayedState,
  effectiveFilter,
  elapsedSince,
  partialPaymentNote,
  reservationClock,
  reservationsByTable,
  tileAction,
  tileAmount,
  tileName,
  visibleTables,
  zoneTabs,
} from "$lib/tables/map";
import { table } from "../fixtures";

describe("tile state", () => {
  it.each([
    ["available", null, "available", "Boş"],
    ["available", 7, "occupied", "Dolu"],
    ["occupied", null, "occupied", "Dolu"],
    ["paying", 7, "paying", "Ödeniyor"],
    ["closed", null, "closed", "Kapalı"],
  ] as const)("%s with bill %s shows %s", (status, bill, shown, label) => {
    const t = table({ status, open_session_id: bill });
    expect(displayedState(t)).toBe(shown);
    expect(tileName(t)).toBe(`Masa 5 — ${label}`);
  });
});

describe("choosing a tile", () => {
  it.each([
    [
      "a local bill opens it, whatever the cloud says",
      table({ status: "available", open_session_id: 42 }),
      false,
      { kind: "go", path: "/pos/42" },
    ],
    [
      "a local bill opens it on a closed day too",
      table({ status: "paying", open_session_id: 42 }),
      true,
      { kind: "go", path: "/pos/42" },
    ],
    [
      "a free table asks for guests, preset to capacity",
      table({ capacity: 6 }),
      false,
      { kind: "open", guests: 6 },
    ],
    [
      "no capacity presets 2 guests",
      table({ capacity: 0 }),
      false,
      { kind: "open", guests: 2 },
    ],
    [
      "cloud orders on an occupied table may be opened",
      table({ status: "occupied", remote_open_total: 80 }),
      false,
      { kind: "open", guests: 4 },
    ],
  ])("%s", (_name, t, dayClosed, expected) => {
    expect(tileAction(t, dayClosed)).toEqual(expected);
  });

  it.each([
    ["occupied without remote orders", table({ status: "occupied" })],
    [
      "paying even with remote orders",
      table({ status: "paying", remote_open_total: 80 }),
    ],
  ])("%s belongs to another terminal", (_name, t) => {
    expect(tileAction(t, false)).toEqual({
      kind: "elsewhere",
      message:
        "Masa 5 başka bir terminalde/garsonda açık görünüyor — bu cihazdan açılamaz.",
    });
  });

  it("a closed day refuses a new bill", () => {
    expect(tileAction(table(), true).kind).toBe("day_closed");
  });
});

describe("elapsed time", () => {
  const since = "2026-03-01T10:00:00Z";
  const at = (min: number) => Date.parse(since) + min * 60_000 + 30_000;
  it.each([
    [0, "0dk", "neutral"],
    [29, "29dk", "neutral"],
    [30, "30dk", "amber"],
    [59, "59dk", "amber"],
    [60, "1s", "amber"],
    [61, "1s 1dk", "amber"],
    [89, "1s 29dk", "amber"],
    [90, "1s 30dk", "red"],
    [120, "2s", "red"],
  ])("%i minutes read %s (%s)", (m, text, tone) => {
    expect(elapsedSince(since, at(m))).toEqual({
      text,
      tone,
      title: `Adisyon ${text} önce açıldı`,
    });
  });
  it("a clock behind the opening time shows 0dk, and no time shows nothing", () => {
    expect(elapsedSince(since, Date.parse(since) - 600_000)?.text).toBe("0dk");
    expect(elapsedSince(null, 0)).toBeNull();
    expect(elapsedSince("dün", 0)).toBeNull();
  });
});

describe("amounts on a tile", () => {
  it.each([
    [0.001, null],
    [0.0011, "Kısmi ödendi · 0,00 ₺"],
    [25, "Kısmi ödendi · 25,00 ₺"],
  ])("prepaid %s gives %s", (prepaid, note) => {
    expect(
      partialPaymentNote(table({ open_session_id: 3, prepaid_total: prepaid })),
    ).toBe(note);
  });
  it("a local bill shows its total, else the cloud's open total", () => {
    expect(
      tileAmount(
        table({ open_session_id: 3, open_total: 120, remote_open_total: 9 }),
      ),
    ).toEqual({ amount: 120, remote: false });
    expect(tileAmount(table({ remote_open_total: 9 }))).toEqual({
      amount: 9,
      remote: true,
    });
    expect(tileAmount(table())).toBeNull();
  });
});

describe("zones", () => {
  it("has no tab bar without zones", () => {
    expect(zoneTabs([table(), table({ id: 2 })])).toEqual([]);
  });
  it("lists Tümü, the zones in Turkish order, then Bölgesiz, with open-bill counts", () => {
    const rows = [
      table({ id: 1, zone: "Teras", open_session_id: 1 }),
      table({ id: 2, zone: "Çatı" }),
      table({ id: 3, zone: "Salon", open_session_id: 2 }),
      table({ id: 4, zone: "", open_session_id: 3 }),
      table({ id: 5, zone: "Teras", open_session_id: 4 }),
    ];
    expect(zoneTabs(rows).map((t) => [t.label, t.openCount])).toEqual([
      ["Tümü", 4],
      ["Çatı", 0],
      ["Salon", 1],
      ["Teras", 2],
      ["Bölgesiz", 1],
    ]);
  });
  it("has no Bölgesiz tab when every table has a zone", () => {
    const tabs = zoneTabs([
      table({ zone: "Salon" }),
      table({ id: 2, zone: "Bahçe" }),
    ]);
    expect(tabs.map((t) => t.label)).toEqual(["Tümü", "Bahçe", "Salon"]);
  });
  it("filters and keeps sort_order with a stable tie", () => {
    const rows = [
      table({ id: 1, sort_order: 2, zone: "A" }),
      table({ id: 2, sort_order: 1 }),
      table({ id: 3, sort_order: 1, zone: "A" }),
    ];
    expect(visibleTables(rows, { kind: "all" }).map((t) => t.id)).toEqual([
      2, 3, 1,
    ]);
    expect(
      visibleTables(rows, { kind: "zone", zone: "A" }).map((t) => t.id),
    ).toEqual([3, 1]);
    expect(visibleTables(rows, { kind: "none" }).map((t) => t.id)).toEqual([2]);
  });

  it("falls back to all tables when the chosen zone is gone", () => {
    const tabs = zoneTabs([table({ zone: "Salon" }), table({ id: 2 })]);
    expect(effectiveFilter(tabs, { kind: "zone", zone: "Teras" })).toEqual({
      kind: "all",
    });
    expect(effectiveFilter(tabs, { kind: "zone", zone: "Salon" })).toEqual({
      kind: "zone",
      zone: "Salon",
    });
    expect(effectiveFilter([], { kind: "none" })).toEqual({ kind: "all" });
  });
});

describe("reservations", () => {
  it("keeps the last one of a table and reads its local time", () => {
    const map = reservationsByTable([
      {
        tableId: 1,
        startsAt: "2026-03-01T18:00:00",
        customerName: "A",
        partySize: 2,
      },
      {
        tableId: 1,
        startsAt: "2026-03-01T20:30:00",
        customerName: "B",
        partySize: 4,
      },
    ]);
    expect(map.get(1)?.customerName).toBe("B");
    expect(reservationClock(map.get(1)!.startsAt)).toBe("20:30");
    expect(reservationClock("yarın")).toBe("");
  });
});
