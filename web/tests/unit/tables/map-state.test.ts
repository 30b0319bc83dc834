import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TableMap, type TableMapDeps } from "$lib/tables/map-state.svelte";
import { table } from "../fixtures";

// The screen's state against a fake command layer.

function fakeDeps(over: Partial<TableMapDeps> = {}) {
  const toasts: [string, string][] = [];
  const gone: string[] = [];
  const deps: TableMapDeps = {
    listTables: vi.fn(async () => [table()]),
    upcomingReservations: vi.fn(async () => []),
    openSession: vi.fn(async () => ({ local_id: 77 })),
    syncNow: vi.fn(async () => true),
    toast: (type, msg) => toasts.push([type, msg]),
    goto: (p) => gone.push(p),
    dayClosed: () => false,
    ...over,
  };
  return { deps, toasts, gone };
}

function fakeDocument() {
  const listeners = new Set<() => void>();
  const doc = {
    visibilityState: "visible" as "visible" | "hidden",
    addEventListener: (_: string, f: () => void) => listeners.add(f),
    removeEventListener: (_: string, f: () => void) => listeners.delete(f),
    set(v: "visible" | "hidden") {
      doc.visibilityState = v;
      listeners.forEach((f) => f());
    },
    listeners,
  };
  vi.stubGlobal("document", doc);
  return doc;
}

describe("the table map screen", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("a loud refresh reports a failure; a silent one keeps the old list quietly", async () => {
    const { deps, toasts } = fakeDeps();
    const map = new TableMap(deps);
    await map.refresh(false);
    expect(map.tables).toHaveLength(1);
    deps.listTables = vi.fn(async () => {
      throw "POS_ERR:DAY_CLOSED:x";
    });
    await map.refresh(true);
    expect(map.tables).toHaveLength(1);
    expect(toasts).toEqual([]);
    await map.refresh(false);
    expect(toasts).toEqual([
      [
        "err",
        "Masalar yüklenemedi: Gün açık değil. Önce Gün ekranından günü açın.",
      ],
    ]);
    expect(map.loading).toBe(false);
  });

  it("a failing reservation read keeps the old map and says nothing", async () => {
    const { deps, toasts } = fakeDeps({
      upcomingReservations: vi.fn(async () => [
        {
          tableId: 1,
          startsAt: "2026-03-01T20:00:00",
          customerName: "Ece",
          partySize: 3,
        },
      ]),
    });
    const map = new TableMap(deps);
    await map.refresh(false);
    deps.upcomingReservations = vi.fn(async () => {
      throw "bulut yok";
    });
    await map.refresh(false);
    expect(map.reservations.get(1)?.customerName).toBe("Ece");
    expect(toasts).toEqual([]);
  });

  it("polls every 8 s while visible, stops while hidden and refreshes at once when shown", async () => {
    const doc = fakeDocument();
    const { deps } = fakeDeps();
    const map = new TableMap(deps);
    const stop = map.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(deps.listTables).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(8_000);
    expect(deps.listTables).toHaveBeenCalledTimes(2);
    doc.set("hidden");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(deps.listTables).toHaveBeenCalledTimes(2);
    doc.set("visible");
    await vi.advanceTimersByTimeAsync(0);
    expect(deps.listTables).toHaveBeenCalledTimes(3);
    stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(deps.listTables).toHaveBeenCalledTimes(3);
    expect(doc.listeners.size).toBe(0);
  });

  it("renews the clock every minute and when shown again", async () => {
    const doc = fakeDocument();
    let clock = 1_000;
    const { deps } = fakeDeps({ now: () => clock });
    const map = new TableMap(deps);
    const stop = map.start();
    clock = 61_000;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(map.now).toBe(61_000);
    doc.set("hidden");
    clock = 500_000;
    doc.set("visible");
    expect(map.now).toBe(500_000);
    stop();
  });

  it("pressing Masayı Aç twice quickly opens one bill and goes to it", async () => {
    let answer!: (v: { local_id: number }) => void;
    const { deps, gone } = fakeDeps({
      openSession: vi.fn(
        () => new Promise<{ local_id: number }>((ok) => (answer = ok)),
      ),
    });
    const map = new TableMap(deps);
    map.choose(table({ id: 9, capacity: 0 }));
    expect(map.guests).toBe(2);
    map.guests = 3;
    const first = map.confirmOpening();
    const second = map.confirmOpening();
    map.cancelOpening(); // ignored while it runs
    expect(map.choosing).not.toBeNull();
    answer({ local_id: 77 });
    await Promise.all([first, second]);
    expect(deps.openSession).toHaveBeenCalledTimes(1);
    expect(deps.openSession).toHaveBeenCalledWith({
      tableId: 9,
      guestCount: 3,
    });
    expect(gone).toEqual(["/pos/77"]);
    expect(map.choosing).toBeNull();
  });

  it("a refused opening keeps the dialog and tells why; fewer than 1 guest sends nothing", async () => {
    const { deps, toasts, gone } = fakeDeps({
      openSession: vi.fn(async () => {
        throw "Bu masa başka bir terminalde açık.";
      }),
    });
    const map = new TableMap(deps);
    map.choose(table());
    map.guests = 0;
    await map.confirmOpening();
    expect(deps.openSession).not.toHaveBeenCalled();
    map.guests = 2;
    await map.confirmOpening();
    expect(toasts).toEqual([
      ["err", "Masa açılamadı: Bu masa başka bir terminalde açık."],
    ]);
    expect(map.choosing).not.toBeNull();
    expect(gone).toEqual([]);
  });

  it("a table taken elsewhere warns and refreshes silently", async () => {
    const { deps, toasts } = fakeDeps();
    const map = new TableMap(deps);
    map.choose(table({ status: "occupied" }));
    await vi.advanceTimersByTimeAsync(0);
    expect(toasts[0][1]).toContain("başka bir terminalde/garsonda");
    expect(deps.listTables).toHaveBeenCalledTimes(1);
    expect(map.choosing).toBeNull();
  });
});
