// The counter's parked baskets: parking the cart, the list, calling one back and deleting one.

import type { CartLine } from "$lib/basket";
import { pos } from "$lib/commands/api";
import { friendlyError } from "$lib/commands/errors";
import { isCartLine } from "$lib/stores/carts";
import { showToast } from "$lib/stores/toasts.svelte";

export interface ParkedCart {
  id: number;
  label: string | null;
  updated_at: string;
}

/** The parked-cart commands this needs; the command layer's `pos` by default. */
export interface ParkCommands {
  cartPark(args: {
    mode: string;
    linesJson: string;
    label?: string | null;
  }): Promise<unknown>;
  cartListParked(): Promise<unknown>;
  cartResume(args: { id: number }): Promise<unknown>;
  cartClear(args: { mode: string }): Promise<unknown>;
  cartDiscard(args: { id: number }): Promise<unknown>;
}

export type Notify = (type: "ok" | "err", message: string) => void;

export const CART_BUSY_REFUSAL =
  "Ekranda dolu bir sepet var — önce onu tamamlayın veya bekletin.";
export const PARKED_MESSAGE = "Sepet bekletmeye alındı.";

const MODE = "counter";

/** A parked basket's lines; anything that is not a list of lines is refused whole. */
export function parseParkedLines(text: unknown): CartLine[] | null {
  if (typeof text !== "string") return null;
  try {
    const v: unknown = JSON.parse(text);
    return Array.isArray(v) && v.every(isCartLine) ? (v as CartLine[]) : null;
  } catch {
    return null;
  }
}

/** The label a row shows: its own, else "Park <id>". */
export const parkedLabel = (p: ParkedCart) =>
  p.label && p.label.trim() !== "" ? p.label : `Park ${p.id}`;

export class ParkedCarts {
  list = $state<ParkedCart[]>([]);
  busy = $state(false);
  #commands: ParkCommands;
  #notify: Notify;

  constructor(
    commands: ParkCommands = pos as unknown as ParkCommands,
    notify: Notify = (type, message) => showToast(type, message),
  ) {
    this.#commands = commands;
    this.#notify = notify;
  }

  /** Reloads the list; a failed listing keeps the list as it was. */
  async reload(): Promise<void> {
    try {
      const rows = await this.#commands.cartListParked();
      if (Array.isArray(rows)) this.list = rows as ParkedCart[];
    } catch (e) {
      this.#notify("err", friendlyError(e));
    }
  }

  /** Parks a non-empty cart; true when it was parked and the screen should empty its cart. */
  async park(lines: readonly CartLine[]): Promise<boolean> {
    if (lines.length === 0 || this.busy) return false;
    this.busy = true;
    try {
      await this.#commands.cartPark({
        mode: MODE,
        linesJson: JSON.stringify(lines),
        label: null,
      });
    } catch (e) {
      this.#notify("err", friendlyError(e));
      return false;
    } finally {
      this.busy = false;
    }
    await this.reload();
    this.#notify("ok", PARKED_MESSAGE);
    return true;
  }

  /** Calls a parked basket back into an empty cart; its lines, or null when refused or failed. */
  async resume(
    id: number,
    current: readonly CartLine[],
  ): Promise<CartLine[] | null> {
    if (current.length > 0) {
      this.#notify("err", CART_BUSY_REFUSAL);
      return null;
    }
    if (this.busy) return null;
    this.busy = true;
    let lines: CartLine[] | null;
    try {
      const draft = (await this.#commands.cartResume({ id })) as {
        lines_json?: unknown;
      } | null;
      lines = parseParkedLines(draft?.lines_json);
      if (lines === null) {
        this.busy = false;
        this.#notify("err", "Bekleyen sepet okunamadı.");
        return null;
      }
    } catch (e) {
      this.busy = false;
      this.#notify("err", friendlyError(e));
      return null;
    }
    try {
      // The resumed basket became the counter's active one; the screen holds it from now on.
      await this.#commands.cartClear({ mode: MODE });
    } catch (e) {
      // The lines are on the screen already; only the stored copy stays behind.
      this.#notify("err", friendlyError(e));
    } finally {
      this.busy = false;
    }
    await this.reload();
    return lines;
  }

  async discard(id: number): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    try {
      await this.#commands.cartDiscard({ id });
    } catch (e) {
      this.#notify("err", friendlyError(e));
      return;
    } finally {
      this.busy = false;
    }
    await this.reload();
  }
}
