import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cartLine as line } from "../fixtures";
import { screenSetup as setup } from "./fixtures";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the cart", () => {
  it("merges the same product and keeps another form apart", async () => {
    const t = setup();
    await t.screen.open(10);
    t.screen.cart.add(line());
    t.screen.cart.add(line({ qty: 2 }));
    t.screen.cart.add(line({ line_note: "acısız" }));
    t.screen.cart.add(line({ course: 2 }));
    t.screen.cart.add(line({ service_type: "paket" }));
    t.screen.cart.add(
      line({
        modifiers: [
          { id: 3, menu_item_id: null, name: "Peynir", price_delta: 10 },
        ],
      }),
    );
    expect(t.screen.cart.lines.map((l) => l.qty)).toEqual([3, 1, 1, 1, 1]);
  });

  it("is written to the draft after every change and removed when empty", async () => {
    const t = setup();
    await t.screen.open(10);
    const l = line();
    t.screen.cart.add(l);
    t.screen.cart.changeQty(l.temp_id, 4);
    expect(t.drafts.get(10)?.[0].qty).toBe(4);
    t.screen.cart.note(l.temp_id, "");
    expect(t.drafts.get(10)?.[0].line_note).toBeNull();
    t.screen.cart.remove(l.temp_id);
    expect(t.drafts.has(10)).toBe(false);
  });

  it("records undo for lowering and removing, not for raising", async () => {
    const t = setup();
    await t.screen.open(10);
    const l = line({ qty: 3 });
    t.screen.cart.add(l);
    t.screen.cart.changeQty(l.temp_id, 5);
    expect(t.screen.cart.undoLabel).toBeNull();
    t.screen.cart.changeQty(l.temp_id, 2);
    expect(t.screen.cart.undoLabel).toBe("Köfte adedi 5 → 2");
    t.screen.cart.remove(l.temp_id);
    expect(t.screen.cart.undoLabel).toBe("Köfte silindi");
    t.screen.cart.undo();
    expect(t.screen.cart.lines.map((x) => x.qty)).toEqual([2]);
    expect(t.drafts.get(10)?.[0].qty).toBe(2);
    vi.advanceTimersByTime(5_000);
    expect(t.screen.cart.undoLabel).toBeNull();
  });

  it("checks the coupon for staleness after every change", async () => {
    const t = setup();
    await t.screen.open(10);
    t.screen.cart.add(line());
    expect(t.coupon.checkStale).toHaveBeenLastCalledWith([
      expect.objectContaining({ name: "Köfte", qty: 1 }),
    ]);
  });
});

describe("the duplicate warning", () => {
  it("asks until a hit, then warns once per table and name", async () => {
    const t = setup();
    await t.screen.open(10);
    const check = t.program.commands.remoteItemDupeCheck;
    t.screen.cart.add(line({ name: "Ayran" }));
    await vi.advanceTimersByTimeAsync(0);
    check.mockResolvedValue({
      source: "qr",
      name: "Ayran",
      order_no: 7,
      qty: 1,
    } as never);
    t.screen.cart.add(line({ name: "Ayran" }));
    await vi.advanceTimersByTimeAsync(0);
    t.screen.cart.add(line({ name: " AYRAN " }));
    await vi.advanceTimersByTimeAsync(0);
    expect(check).toHaveBeenCalledTimes(2);
    expect(check).toHaveBeenCalledWith({
      tableId: 5,
      itemName: "Ayran",
      withinSecs: null,
    });
    expect(
      t.toasts.filter((x) => x.msg.includes("çift olabilir")),
    ).toHaveLength(1);
  });
});

describe("the campaign preview", () => {
  it("asks 150 ms after the last change and drops an earlier answer", async () => {
    const t = setup();
    await t.screen.open(10);
    const quote = t.program.commands.campaignQuote;
    quote.mockResolvedValue({
      campaign_name: "Öğle",
      discount_cents: 500,
    } as never);
    t.screen.cart.add(line());
    await vi.advanceTimersByTimeAsync(100);
    t.screen.cart.add(line({ name: "Çay" }));
    await vi.advanceTimersByTimeAsync(149);
    expect(quote).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(quote).toHaveBeenCalledTimes(1);
    expect(
      (quote.mock.calls[0] as unknown as [{ items: unknown[] }])[0].items,
    ).toHaveLength(2);
    expect(t.screen.cart.quote?.discount_cents).toBe(500);
  });

  it("a failure clears the quote and an applied coupon suppresses it", async () => {
    const t = setup();
    await t.screen.open(10);
    const quote = t.program.commands.campaignQuote;
    quote.mockResolvedValueOnce({
      campaign_name: "Öğle",
      discount_cents: 500,
    } as never);
    t.screen.cart.add(line());
    await vi.advanceTimersByTimeAsync(150);
    quote.mockRejectedValueOnce("kampanya hatası");
    t.screen.cart.add(line());
    await vi.advanceTimersByTimeAsync(150);
    expect(t.screen.cart.quote).toBeNull();
    t.coupon.applied = {
      campaign_id: 1,
      campaign_name: "K",
      discount_cents: 100,
    };
    t.screen.cart.add(line());
    await vi.advanceTimersByTimeAsync(500);
    expect(quote).toHaveBeenCalledTimes(2);
  });
});
