import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CartLine } from "$lib/basket";
import { UndoList } from "$lib/order-entry/undo.svelte";
import { ConfirmArm, Flash } from "$lib/order-entry/timers.svelte";
import {
  CART_BUSY_REFUSAL,
  PARKED_MESSAGE,
  ParkedCarts,
  parkedLabel,
  parseParkedLines,
  type ParkCommands,
} from "$lib/order-entry/parked.svelte";
import {
  focusKindOf,
  shortcutFor,
  type ShortcutContext,
} from "$lib/order-entry/shortcuts";

const line = (name: string, qty = 1): CartLine => ({
  temp_id: `t-${name}`,
  menu_item_id: 1,
  name,
  qty,
  unit_price: 10,
  modifiers: [],
  line_note: null,
  station: "kitchen",
  business_id: null,
  is_drink: false,
});

afterEach(() => {
  vi.useRealTimers();
});

describe("undo list", () => {
  beforeEach(() => vi.useFakeTimers());

  it("brings a cleared cart back two seconds later, and nothing six seconds later", () => {
    const u = new UndoList();
    u.record([line("A"), line("B")], "2 kalem temizlendi");
    vi.advanceTimersByTime(2000);
    expect(u.undo()?.map((l) => l.name)).toEqual(["A", "B"]);

    u.record([line("A")], "1 kalem temizlendi");
    vi.advanceTimersByTime(6000);
    expect(u.latest).toBeNull();
    expect(u.undo()).toBeNull();
  });

  it("keeps the 10 newest entries and undoes newest first", () => {
    const u = new UndoList();
    for (let i = 1; i <= 12; i++) u.record([line(`L${i}`)], `e${i}`);
    expect(u.entries).toHaveLength(10);
    expect(u.latest?.label).toBe("e12");
    expect(u.undo()?.[0].name).toBe("L12");
    expect(u.latest?.label).toBe("e11");
    expect(u.entries[0].label).toBe("e3");
  });

  it("restarts the expiry with each entry and after an undo that leaves entries", () => {
    const u = new UndoList();
    u.record([line("A")], "a");
    vi.advanceTimersByTime(4000);
    u.record([line("B")], "b");
    vi.advanceTimersByTime(4000);
    expect(u.entries).toHaveLength(2);
    u.undo();
    vi.advanceTimersByTime(4900);
    expect(u.latest?.label).toBe("a");
    vi.advanceTimersByTime(100);
    expect(u.latest).toBeNull();
  });

  it("keeps a copy, untouched by later changes of the cart", () => {
    const u = new UndoList();
    const cart = [line("A", 3)];
    u.record(cart, "A adedi 3 → 1");
    cart[0].qty = 1;
    expect(u.undo()?.[0].qty).toBe(3);
  });
});

describe("clear confirmation", () => {
  beforeEach(() => vi.useFakeTimers());

  it("acts on a second press within 3.5 s, and only re-arms after", () => {
    const arm = new ConfirmArm(3500);
    expect(arm.press()).toBe(false);
    expect(arm.armed).toBe(true);
    vi.advanceTimersByTime(3000);
    expect(arm.press()).toBe(true);
    expect(arm.armed).toBe(false);

    expect(arm.press()).toBe(false);
    vi.advanceTimersByTime(3600);
    expect(arm.armed).toBe(false);
    expect(arm.press()).toBe(false);
    expect(arm.armed).toBe(true);
  });

  it("flashes an id for its time, restarted by a new one", () => {
    const f = new Flash<number>(80);
    f.show(1);
    vi.advanceTimersByTime(60);
    f.show(2);
    vi.advanceTimersByTime(60);
    expect(f.value).toBe(2);
    vi.advanceTimersByTime(20);
    expect(f.value).toBeNull();
  });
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

describe("keyboard shortcuts", () => {
  const ctx: ShortcutContext = {
    locked: false,
    checkoutOpen: false,
    quickOpen: false,
    focus: "other",
    hasLines: true,
  };

  it.each([
    ["/", {}, "search"],
    ["?", {}, "toggle-help"],
    ["Escape", {}, "escape"],
    ["ArrowUp", {}, "prev-category"],
    ["[", {}, "prev-category"],
    ["ArrowDown", {}, "next-category"],
    ["]", {}, "next-category"],
    ["F2", {}, "checkout"],
    ["F2", { hasLines: false }, null],
    ["Enter", {}, "checkout"],
    ["Enter", { focus: "button" }, null],
    ["Enter", { hasLines: false }, null],
    ["+", {}, "toggle-cart"],
    ["+", { hasLines: false }, null],
    ["/", { focus: "text" }, null],
    ["Enter", { focus: "text" }, null],
    ["Escape", { focus: "text" }, "leave-field"],
    ["/", { locked: true }, null],
    ["F2", { checkoutOpen: true }, null],
    ["/", { quickOpen: true }, null],
    ["x", {}, null],
  ] as const)("%s with %o → %s", (key, over, action) => {
    expect(shortcutFor({ key }, { ...ctx, ...over })).toBe(action);
  });

  it.each(["ctrlKey", "altKey", "metaKey"] as const)(
    "ignores keys with %s",
    (mod) => {
      expect(shortcutFor({ key: "/", [mod]: true }, ctx)).toBeNull();
    },
  );

  const el = (
    tagName: string,
    attrs: Record<string, string> = {},
    extra: Record<string, unknown> = {},
  ) =>
    ({
      tagName,
      getAttribute: (n: string) => attrs[n] ?? null,
      ...extra,
    }) as unknown as Element;

  it.each([
    [el("INPUT", {}, { type: "text" }), "text"],
    [el("INPUT", {}, { type: "search" }), "text"],
    [el("INPUT", {}, { type: "checkbox" }), "button"],
    [el("TEXTAREA"), "text"],
    [el("SELECT"), "text"],
    [el("DIV", {}, { isContentEditable: true }), "text"],
    [el("DIV", { role: "listbox" }), "text"],
    [el("BUTTON"), "button"],
    [el("A"), "button"],
    [el("DIV"), "other"],
    [null, "other"],
  ])("focus on %o counts as %s", (target, kind) => {
    expect(focusKindOf(target)).toBe(kind);
  });
});
