// The campaign quote of the counter's basket: asked a moment after the last change, so that typing does not send
// a request per key, and an answer that a later change overtook is dropped.

import type { CampaignQuote } from "./checkout";

export const QUOTE_DELAY_MS = 150;

export class DelayedQuote {
  value = $state<CampaignQuote | null>(null);
  #timer: ReturnType<typeof setTimeout> | null = null;
  #seq = 0;

  /** Asks again after the delay; when no quote is wanted, the last one goes at once. A failure reads as none. */
  ask(wanted: boolean, fetch: () => Promise<CampaignQuote | null>): void {
    this.stop();
    if (!wanted) {
      this.value = null;
      return;
    }
    const seq = this.#seq;
    this.#timer = setTimeout(async () => {
      this.#timer = null;
      let answer: CampaignQuote | null = null;
      try {
        answer = (await fetch()) ?? null;
      } catch {
        answer = null;
      }
      if (seq === this.#seq) this.value = answer;
    }, QUOTE_DELAY_MS);
  }

  /** Cancels the waiting ask and any answer still on its way. */
  stop(): void {
    this.#seq++;
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = null;
  }
}
