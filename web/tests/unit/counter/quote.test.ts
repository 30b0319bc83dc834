// The delayed campaign quote: one ask after the last change, an overtaken answer dropped, a failure as none.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CampaignQuote } from "$lib/counter/checkout";
import { DelayedQuote, QUOTE_DELAY_MS } from "$lib/counter/quote.svelte";

const quote = (discount_cents: number): CampaignQuote => ({
  campaign_name: "Çay saati",
  discount_cents,
});

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the delayed quote", () => {
  it("asks once, the delay after the last ask", async () => {
    const q = new DelayedQuote();
    const fetch = vi.fn(async () => quote(500));
    q.ask(true, fetch);
    await vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS - 1);
    q.ask(true, fetch);
    await vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS - 1);
    expect(fetch).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(fetch).toHaveBeenCalledOnce();
    expect(q.value).toEqual(quote(500));
  });

  it("drops an answer that a later ask or a stop overtook", async () => {
    const q = new DelayedQuote();
    let answer!: (v: CampaignQuote) => void;
    q.ask(true, () => new Promise((r) => (answer = r)));
    await vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS);
    q.stop();
    answer(quote(900));
    await vi.advanceTimersByTimeAsync(0);
    expect(q.value).toBeNull();
  });

  it("not wanted, the quote goes at once and nothing is asked", async () => {
    const q = new DelayedQuote();
    q.ask(true, async () => quote(500));
    await vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS);
    const fetch = vi.fn(async () => quote(700));
    q.ask(false, fetch);
    expect(q.value).toBeNull();
    await vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS);
    expect(fetch).not.toHaveBeenCalled();
  });

  it("a failed ask reads as no quote", async () => {
    const q = new DelayedQuote();
    q.ask(true, async () => quote(500));
    await vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS);
    q.ask(true, async () => Promise.reject("bağlantı yok"));
    await vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS);
    expect(q.value).toBeNull();
  });
});
