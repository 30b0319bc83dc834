import { afterEach, describe, expect, it, vi } from "vitest";
import {
  CART_BUSY_REFUSAL,
  PARKED_MESSAGE,
  ParkedCarts,
  parkedLabel,
  parseParkedLines,
  type ParkCommands,
} from "$lib/order-entry/parked.svelte";
import { namedLine as line } from "./fixtures";

afterEach(() => {
  vi.useRealTimers();
});

type Calls = { name: string; args: unknown }[];

function fakeCommands(
  over: Partial<Record<keyof ParkCommands, (args: never) => unknown>> = {},
) {
  const calls: Calls = [];
  let parked: {
    id: number;
    label: string | null;
    updated_at: string;
    lines_json: string;
  }[] = [];
  let nextId = 1;
  const base: Record<keyof ParkCommands, (args: never) => unknown> = {
    cartPark: (a: { linesJson: string }) => {
      parked.push({
        id: nextId++,
        label: null,
        updated_at: "2026-12-15T12:30:00",
        lines_json: a.linesJson,
      });
      return parked[parked.length - 1].id;
    },
    cartListParked: () =>
      parked.map(({ id, label, updated_at }) => ({ id, label, updated_at })),
    cartResume: (a: { id: number }) => {
      const p = parked.find((x) => x.id === a.id);
      if (!p) throw "bu sepet park edilmiş değil";
      parked = parked.filter((x) => x.id !== a.id);
      return { id: p.id, lines_json: p.lines_json };
    },
    cartClear: () => null,
    cartDiscard: (a: { id: number }) => {
      parked = parked.filter((x) => x.id !== a.id);
      return null;
    },
  };
  const commands = {} as Record<
    keyof ParkCommands,
    (args?: unknown) => Promise<unknown>
  >;
  for (const key of Object.keys(base) as (keyof ParkCommands)[]) {
    commands[key] = async (args?: unknown) => {
      calls.push({ name: key, args });
      return (over[key] ?? base[key])(args as never);
    };
  }
  const notes: [string, string][] = [];
  const carts = new ParkedCarts(commands as unknown as ParkCommands, (t, m) =>
    notes.push([t, m]),
  );
  return { carts, calls, notes };
}

describe("parked baskets", () => {
  it("parks a non-empty cart as JSON, reloads and says so", async () => {
    const { carts, calls, notes } = fakeCommands();
    expect(await carts.park([line("A", 2)])).toBe(true);
    expect(calls[0]).toEqual({
      name: "cartPark",
      args: {
        mode: "counter",
        linesJson: JSON.stringify([line("A", 2)]),
        label: null,
      },
    });
    expect(carts.list.map((p) => p.id)).toEqual([1]);
    expect(notes).toEqual([["ok", PARKED_MESSAGE]]);
    expect(await carts.park([])).toBe(false);
    expect(calls.filter((c) => c.name === "cartPark")).toHaveLength(1);
  });

  it("shows a failed park as its friendly text and keeps the cart", async () => {
    const { carts, notes } = fakeCommands({
      cartPark: () => {
        throw "boş sepet park edilemez";
      },
    });
    expect(await carts.park([line("A")])).toBe(false);
    expect(notes).toEqual([["err", "boş sepet park edilemez"]]);
    expect(carts.busy).toBe(false);
  });

  it("refuses to resume while the cart has a line, and the basket stays", async () => {
    const { carts, calls, notes } = fakeCommands();
    await carts.park([line("A")]);
    calls.length = 0;
    expect(await carts.resume(1, [line("B")])).toBeNull();
    expect(notes.at(-1)).toEqual(["err", CART_BUSY_REFUSAL]);
    expect(calls).toEqual([]);
    await carts.reload();
    expect(carts.list).toHaveLength(1);
  });

  it("resumes into an empty cart, clears the counter's active basket and reloads", async () => {
    const { carts, calls } = fakeCommands();
    await carts.park([line("A", 2), line("B")]);
    calls.length = 0;
    const back = await carts.resume(1, []);
    expect(back?.map((l) => [l.name, l.qty])).toEqual([
      ["A", 2],
      ["B", 1],
    ]);
    expect(calls.map((c) => c.name)).toEqual([
      "cartResume",
      "cartClear",
      "cartListParked",
    ]);
    expect(calls[1].args).toEqual({ mode: "counter" });
    expect(carts.list).toEqual([]);
  });

  it("still hands over resumed lines when clearing the active basket fails", async () => {
    const { carts, notes } = fakeCommands({
      cartClear: () => {
        throw "POS_ERR:DAY_CLOSED:Önce günü açın (gün açık değil)";
      },
    });
    await carts.park([line("A")]);
    expect((await carts.resume(1, []))?.map((l) => l.name)).toEqual(["A"]);
    expect(notes.at(-1)).toEqual([
      "err",
      "Gün açık değil. Önce Gün ekranından günü açın.",
    ]);
  });

  it("keeps the list when a listing fails", async () => {
    let fail = false;
    const { carts } = fakeCommands({
      cartListParked: () => {
        if (fail) throw "ipc: HTTP 500";
        return [
          { id: 4, label: "Masa yanı", updated_at: "2026-12-15T10:00:00" },
        ];
      },
    });
    await carts.reload();
    fail = true;
    await carts.reload();
    expect(carts.list.map((p) => p.id)).toEqual([4]);
  });

  it("discards a basket and reloads", async () => {
    const { carts, calls } = fakeCommands();
    await carts.park([line("A")]);
    await carts.park([line("B")]);
    await carts.discard(1);
    expect(calls.find((c) => c.name === "cartDiscard")?.args).toEqual({
      id: 1,
    });
    expect(carts.list.map((p) => p.id)).toEqual([2]);
  });

  it.each([
    ["[]", []],
    [
      '[{"temp_id":"x","name":"A","qty":1,"unit_price":5,"modifiers":[],"station":"bar"}]',
      ["A"],
    ],
    ['[{"name":"A"}]', null],
    ['{"lines":[]}', null],
    ["not json", null],
    [null, null],
  ])("reads parked lines %s", (text, expected) => {
    const lines = parseParkedLines(text);
    expect(lines === null ? null : lines.map((l) => l.name)).toEqual(expected);
  });

  it("labels a basket by its label or its id", () => {
    expect(parkedLabel({ id: 7, label: null, updated_at: "" })).toBe("Park 7");
    expect(parkedLabel({ id: 7, label: "Ahmet", updated_at: "" })).toBe(
      "Ahmet",
    );
  });
});
