// The parts of a bill paid in parts: split equally, by hand or item by item, each with its method, and the cash
// received per part. A change of the parts withdraws a given approval (`changed`); the rules are in bill.ts.

import { round2 } from "$lib/money";
import {
  addPart,
  equalParts,
  pickParts,
  removePart,
  tapItem,
  withMethod,
  type BillPart,
  type LiveItem,
  type PartMethod,
} from "./bill";

export interface PartsHost {
  /** The amount the parts share. */
  amount: () => number;
  items: () => LiveItem[];
  accountIds: () => number[];
  changed: () => void;
}

export class BillParts {
  on = $state(false);
  #list = $state<BillPart[]>([]);
  pick = $state(false);
  active = $state(0);
  cash = $state<Record<number, number>>({});

  #host: PartsHost;

  constructor(host: PartsHost) {
    this.#host = host;
  }

  get list(): BillPart[] {
    return this.#list;
  }

  set list(next: BillPart[]) {
    this.#list = next;
    this.#host.changed();
  }

  /** The close's check marks the parts it refused; that is no change of the payment. */
  mark(next: BillPart[]): void {
    this.#list = next;
  }

  turn(on: boolean): void {
    if (on === this.on) return;
    this.on = on;
    if (on && this.#list.length === 0)
      this.list = equalParts(this.#host.amount(), 2);
    this.#host.changed();
  }

  equally(n: number): void {
    this.list = equalParts(this.#host.amount(), n);
    this.pick = false;
    this.cash = {};
  }

  startPick(): void {
    this.pick = true;
    this.list = pickParts();
    this.active = 0;
  }

  add(): void {
    this.list = addPart(this.#list, this.#host.amount());
  }

  remove(index: number): void {
    if (this.#list.length <= 1) return;
    this.list = removePart(this.#list, index);
    this.cash = {};
    this.active = Math.min(this.active, this.#list.length - 1);
  }

  setMethod(index: number, method: PartMethod): void {
    const ids = this.#host.accountIds();
    this.list = this.#list.map((p, i) =>
      i === index ? withMethod(p, method, ids) : p,
    );
  }

  patch(index: number, patch: Partial<BillPart>): void {
    this.list = this.#list.map((p, i) =>
      i === index ? { ...p, ...patch } : p,
    );
  }

  setAmount(index: number, value: number): void {
    this.patch(index, { amount: round2(Math.max(0, value)) });
  }

  tap(item: LiveItem): void {
    this.list = tapItem(this.#list, this.active, item, this.#host.items());
  }

  reset(): void {
    this.#list = [];
    this.on = false;
    this.pick = false;
    this.active = 0;
    this.cash = {};
  }
}
