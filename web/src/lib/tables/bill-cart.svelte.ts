// The unsent cart of a table bill: its lines kept as the bill's local draft, the undo of lowered and removed lines,
// the campaign preview, the duplicate warning and the key of the send. Every change goes through one place, so the
// draft, the coupon check, the key and the preview always follow the lines.

import type { CartLine } from "$lib/basket";
import { createIdempotencyKey } from "$lib/idempotency";
import {
  addToCart,
  changeQty as changedQty,
  keypadQty,
  removeLine,
  setNote,
  toggleCourse,
  toggleServiceType,
  type CartChange,
} from "$lib/order-entry/lines";
import { UndoList } from "$lib/order-entry/undo.svelte";
import { dupeKey, dupeMessage, sendLines } from "./bill";
import type { BillCommands, BillDeps } from "./bill-deps";

export const QUOTE_DELAY_MS = 150;

export interface CampaignQuote {
  campaign_name: string;
  discount_cents: number;
}

type CartDeps = Pick<BillDeps, "coupon" | "toast" | "drafts"> & {
  commands: Pick<BillCommands, "campaignQuote" | "remoteItemDupeCheck">;
};

export class BillCart {
  lines = $state<CartLine[]>([]);
  quote = $state<CampaignQuote | null>(null);
  /** The send's request key: kept across retries of the same lines, forgotten when they change. */
  readonly key = createIdempotencyKey();

  #deps: CartDeps;
  #tableId: () => number | null;
  #sessionId: number | null = null;
  #undo = new UndoList();
  #warned = new Set<string>();
  #quoteTimer: ReturnType<typeof setTimeout> | null = null;
  #quoteSeq = 0;

  constructor(deps: CartDeps, tableId: () => number | null) {
    this.#deps = deps;
    this.#tableId = tableId;
  }

  /** The undo bar's text: the newest entry's label. */
  get undoLabel(): string | null {
    return this.#undo.latest?.label ?? null;
  }

  /** Another bill: its stored draft, and nothing of the last one's undo, preview or key. */
  load(sessionId: number | null): void {
    this.#stopQuote();
    this.#quoteSeq++;
    this.#undo.clear();
    this.key.done();
    this.quote = null;
    this.#sessionId = sessionId;
    this.lines = sessionId === null ? [] : this.#deps.drafts.load(sessionId);
  }

  #set(lines: CartLine[]): void {
    this.lines = lines;
    if (this.#sessionId !== null)
      this.#deps.drafts.save(this.#sessionId, lines);
    // A changed cart is another order: it must not reuse the key of an earlier attempt.
    this.key.done();
    this.#deps.coupon.checkStale(sendLines(lines));
    this.requote();
  }

  #stopQuote(): void {
    if (this.#quoteTimer) clearTimeout(this.#quoteTimer);
    this.#quoteTimer = null;
  }

  /** Asks the campaign preview once the lines have been still for a moment; an earlier answer is dropped. */
  requote(): void {
    this.#stopQuote();
    const seq = ++this.#quoteSeq;
    if (this.lines.length === 0 || this.#deps.coupon.applied) {
      this.quote = null;
      return;
    }
    const items = sendLines(this.lines);
    this.#quoteTimer = setTimeout(async () => {
      this.#quoteTimer = null;
      try {
        const quote = await this.#deps.commands.campaignQuote({ items });
        if (seq === this.#quoteSeq) this.quote = quote ?? null;
      } catch {
        if (seq === this.#quoteSeq) this.quote = null;
      }
    }, QUOTE_DELAY_MS);
  }

  async #warnIfDuplicate(name: string): Promise<void> {
    const tableId = this.#tableId();
    if (tableId === null) return;
    const key = dupeKey(tableId, name);
    if (this.#warned.has(key)) return;
    try {
      const hit = await this.#deps.commands.remoteItemDupeCheck({
        tableId,
        itemName: name,
        withinSecs: null,
      });
      if (hit && !this.#warned.has(key)) {
        this.#warned.add(key);
        this.#deps.toast("err", dupeMessage(hit));
      }
    } catch {
      // A warning that cannot be checked is not shown.
    }
  }

  add(line: CartLine): void {
    this.#set(addToCart(this.lines, line).lines);
    void this.#warnIfDuplicate(line.name);
  }

  #apply(change: CartChange): void {
    if (change.undoLabel) this.#undo.record(this.lines, change.undoLabel);
    this.#set(change.lines);
  }

  changeQty(tempId: string, qty: number): void {
    const line = this.lines.find((l) => l.temp_id === tempId);
    const next = keypadQty(qty);
    if (!line || line.qty === next) return;
    this.#apply(changedQty(this.lines, tempId, next));
  }

  remove(tempId: string): void {
    this.#apply(removeLine(this.lines, tempId));
  }

  undo(): void {
    const lines = this.#undo.undo();
    if (lines) this.#set(lines);
  }

  note(tempId: string, text: string | null): void {
    this.#set(setNote(this.lines, tempId, text === "" ? null : text));
  }

  course(tempId: string): void {
    this.#set(toggleCourse(this.lines, tempId));
  }

  serviceType(tempId: string): void {
    this.#set(toggleServiceType(this.lines, tempId));
  }

  /** The lines are gone without a send: the draft, the undo and the key with them. */
  discard(): void {
    if (this.#sessionId !== null) this.#deps.drafts.clear(this.#sessionId);
    this.lines = [];
    this.#undo.clear();
    this.key.done();
  }

  /** The lines were stored as an order: the coupon and the preview went with them. */
  sent(): void {
    this.discard();
    this.#deps.coupon.reset();
    this.quote = null;
  }

  dispose(): void {
    this.#stopQuote();
    this.#undo.clear();
  }
}
