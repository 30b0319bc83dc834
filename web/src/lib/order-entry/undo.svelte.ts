// The cart's undo list: copies of the whole cart before each destructive change, newest last.

import type { CartLine } from "$lib/basket";

export interface UndoEntry {
  lines: CartLine[];
  label: string;
}

export const UNDO_LIMIT = 10;
export const UNDO_EXPIRY_MS = 5000;

export class UndoList {
  entries = $state<UndoEntry[]>([]);
  #timer: ReturnType<typeof setTimeout> | null = null;

  get latest(): UndoEntry | null {
    return this.entries.length > 0
      ? this.entries[this.entries.length - 1]
      : null;
  }

  record(lines: readonly CartLine[], label: string): void {
    const copy = lines.map((l) => ({
      ...l,
      modifiers: l.modifiers.map((m) => ({ ...m })),
    }));
    this.entries = [...this.entries, { lines: copy, label }].slice(-UNDO_LIMIT);
    this.#arm();
  }

  /** The lines of the newest entry, which is dropped; null when there is nothing to undo. */
  undo(): CartLine[] | null {
    const last = this.latest;
    if (!last) return null;
    this.entries = this.entries.slice(0, -1);
    if (this.entries.length > 0) this.#arm();
    else this.#disarm();
    return last.lines;
  }

  clear(): void {
    this.entries = [];
    this.#disarm();
  }

  #arm(): void {
    this.#disarm();
    this.#timer = setTimeout(() => {
      this.#timer = null;
      this.entries = [];
    }, UNDO_EXPIRY_MS);
  }

  #disarm(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }
}
