// The refund dialog's state: opening with an order (not without the void capability, not while the host works on
// one), the form, and the refund sent once: after a failure the order is read again, and a refund that did land
// is reported as done instead of being offered a second time.

import { friendlyError, needsApproval } from "$lib/commands/errors";
import type { RefundInput } from "$lib/commands/types";
import { mealCardProviders } from "$lib/labels";
import { formatMoney, round2 } from "$lib/money";
import {
  mayConfirm,
  presetMethod,
  refundAmount,
  refundInput,
  refundable,
  stepQty,
  type RefundForm,
  type RefundLine,
  type RefundOrder,
} from "./refund";

export interface RefundCommands {
  getOrder(a: { orderId: number }): Promise<RefundOrder>;
  refundOrder(a: {
    input: RefundInput;
  }): Promise<{ amount: number; remaining_after: number }>;
}

export interface RefundDeps {
  commands: RefundCommands;
  capVoid: () => boolean;
  /** The order the host is working on, or null. */
  hostBusy: () => number | null;
  dayLoaded: () => boolean;
  dayClosed: () => boolean;
  loadDay: () => Promise<unknown>;
  toast: (type: "ok" | "err", msg: string) => void;
  ondone: () => void;
}

const freshForm = (paid: string | null | undefined): RefundForm => ({
  full: true,
  chosen: {},
  method: presetMethod(paid),
  provider: mealCardProviders[0][0],
  goods: "none",
  reason: "",
  pin: "",
});

export const doneText = (amount: number, remaining: number) =>
  `İade işlendi: ${formatMoney(amount)}. Kalan: ${formatMoney(remaining)}`;

export class RefundDialogState {
  isOpen = $state(false);
  loading = $state(false);
  running = $state(false);
  order = $state<RefundOrder | null>(null);
  form = $state<RefundForm>(freshForm(null));
  showPin = $state(false);
  #seq = 0;
  #deps: RefundDeps;

  constructor(deps: RefundDeps) {
    this.#deps = deps;
  }

  get title(): string {
    return this.order ? `${this.order.local_order_ref} — İade` : "İade";
  }

  get dayClosed(): boolean {
    return this.#deps.dayClosed();
  }

  get amount(): number {
    return this.order
      ? refundAmount(this.order, this.form.full, this.form.chosen)
      : 0;
  }

  get canConfirm(): boolean {
    return mayConfirm(this.order, this.form, this.running, this.dayClosed);
  }

  async open(orderId: number, paymentMethod: string | null): Promise<void> {
    const d = this.#deps;
    if (d.hostBusy() !== null || !d.capVoid()) return;
    const seq = ++this.#seq;
    this.isOpen = true;
    this.loading = true;
    this.order = null;
    this.form = freshForm(paymentMethod);
    this.showPin = false;
    if (!d.dayLoaded()) void d.loadDay().catch(() => {});
    try {
      const order = await d.commands.getOrder({ orderId });
      if (seq !== this.#seq) return;
      this.order = order;
      this.form.chosen = Object.fromEntries(
        order.items.map((l) => [l.local_id, 0]),
      );
    } catch (err) {
      if (seq !== this.#seq) return;
      this.isOpen = false;
      d.toast("err", `Sipariş yüklenemedi: ${friendlyError(err)}`);
    } finally {
      if (seq === this.#seq) this.loading = false;
    }
  }

  step(line: RefundLine, by: number): void {
    const now = this.form.chosen[line.local_id] ?? 0;
    this.form.chosen = {
      ...this.form.chosen,
      [line.local_id]: stepQty(line, now, by),
    };
  }

  close(): void {
    if (this.running) return;
    this.#seq++;
    this.isOpen = false;
    this.loading = false;
    this.order = null;
  }

  async confirm(): Promise<void> {
    const order = this.order;
    if (!order || !this.canConfirm) return;
    const d = this.#deps;
    const input = refundInput(order, this.form);
    const sent = this.amount;
    this.running = true;
    try {
      const r = await d.commands.refundOrder({ input });
      this.#finish(r.amount, r.remaining_after);
    } catch (err) {
      // The refund takes no key of its own: a failure after the engine recorded it must not invite a second press.
      const landed = await this.#landed(order, sent);
      if (landed !== null) {
        this.#finish(sent, landed);
        return;
      }
      if (needsApproval(err)) this.showPin = true;
      d.toast("err", `İade işlenemedi: ${friendlyError(err)}`);
    } finally {
      this.running = false;
    }
  }

  /** The new remainder when the order shows the refund recorded, else null. */
  async #landed(before: RefundOrder, sent: number): Promise<number | null> {
    try {
      const now = await this.#deps.commands.getOrder({
        orderId: before.local_id,
      });
      const grown = round2(
        (now.refunded_total ?? 0) - (before.refunded_total ?? 0),
      );
      if (Math.abs(grown - sent) < 0.005) return refundable(now);
      this.order = {
        ...before,
        refunded_total: now.refunded_total,
        total: now.total,
      };
    } catch {
      // Unknown: the form stays for the operator.
    }
    return null;
  }

  #finish(amount: number, remaining: number): void {
    this.#deps.toast("ok", doneText(amount, remaining));
    this.running = false;
    this.close();
    this.#deps.ondone();
  }
}
