import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { program } from "../fixtures";

beforeEach(() => vi.resetModules());
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("coupon entry", () => {
  async function couponState() {
    const { CouponState } = await import("$lib/stores/coupon.svelte");
    const { pos } = await import("$lib/commands/api");
    return new CouponState({ commands: pos });
  }
  const line = (qty: number, name = "Adana") => ({
    menu_item_id: 1,
    name,
    qty,
    unit_price: 100,
    modifiers: [],
    line_note: null,
    station: "mutfak",
  });

  it("drops an applied coupon when a quantity changes, not when lines are reordered", async () => {
    const coupon = {
      campaign_id: 1,
      campaign_name: "Yaz",
      discount_cents: 500,
    };
    const calls = program({ pos_coupon_validate: { ok: true, coupon } });
    const c = await couponState();
    c.code = " YAZ10 ";
    await c.apply([line(1), line(2, "Ayran")]);
    expect(c.applied).toEqual(coupon);
    expect(calls[0].args).toMatchObject({ code: "YAZ10", posRef: c.posRef });
    c.checkStale([line(2, "Ayran"), line(1)]);
    expect(c.applied).toEqual(coupon);
    c.checkStale([line(2, "Ayran"), line(3)]);
    expect(c.applied).toBeNull();
    expect(c.error).toBe("Sepet değişti — kupon tekrar uygulanmalı.");
  });

  it.each([
    [
      "an answer without a coupon",
      { ok: false, error: "Kupon geçersiz." },
      "Kupon geçersiz.",
    ],
    ["an answer without a text", { ok: false }, "Kupon uygulanamadı."],
    [
      "a failure",
      () => Promise.reject("connection refused"),
      "Sunucuya ulaşılamadı.",
    ],
  ])("%s sets the error", async (_name, answer, error) => {
    program({ pos_coupon_validate: answer });
    const c = await couponState();
    c.code = "X";
    await c.apply([line(1)]);
    expect(c.applied).toBeNull();
    expect(c.error?.startsWith(error)).toBe(true);
  });

  it("asks for a basket first, and reset renews the reference", async () => {
    const calls = program({});
    const c = await couponState();
    c.code = "X";
    await c.apply([]);
    expect(c.error).toBe("Önce sepete ürün ekleyin.");
    const ref = c.posRef;
    c.reset();
    expect([c.code, c.error, c.posRef === ref]).toEqual(["", null, false]);
    expect(calls).toHaveLength(0);
  });
});
