import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { UndoList } from "$lib/order-entry/undo.svelte";
import { namedLine as line } from "./fixtures";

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
