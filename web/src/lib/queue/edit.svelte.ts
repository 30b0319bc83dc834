// The queue's edit dialog: the order loaded into a form, its lines, payment, discount and split, and the save that
// reprints the ticket.

import type { CartLine } from "$lib/basket";
import {
  errorText,
  foldTr,
  friendlyError,
  needsApproval,
} from "$lib/commands/errors";
import {
  type DiscountType,
  type SaleMethod,
  type SplitMode,
} from "$lib/counter/checkout";
import {
  lineModeSplit,
  rebalance,
  splitOutOfRange,
  typeSplit,
  type Split,
} from "$lib/counter/split";
import { mealCardProviders } from "$lib/labels";
import { Flash } from "$lib/order-entry/timers.svelte";
import type { OrderDetail, QueueEntry } from "./queue";
import {
  editForm,
  editInput,
  editTotals,
  maySave,
  type EditForm,
} from "./edit-form";

export interface EditDeps {
  getOrder(a: { orderId: number }): Promise<OrderDetail>;
  updateOrder(a: {
    orderId: number;
    input: ReturnType<typeof editInput>;
    reprint: true;
  }): Promise<unknown>;
  toast: (type: "ok" | "err", msg: string, o?: { sticky?: boolean }) => void;
  capVoid: () => boolean;
  /** The order whose card action runs on the screen, if any. */
  hostBusy: () => number | null;
  cashRounding: () => number;
  onsaved: () => void;
}

export const ACCOUNT_REFUSAL =
  "Cari (veresiye) siparişler bu ekrandan düzenlenemez — borç kaydı cari karttan yönetilir.";

// The edit was stored and only its ticket failed: repeating the save would change the order twice.
const savedButNotPrinted = (err: unknown) =>
  foldTr(errorText(err)).includes("guncellendi ancak yazici hatasi");

export class QueueEdit {
  entry = $state<QueueEntry | null>(null);
  form = $state<EditForm | null>(null);
  loading = $state(false);
  saving = $state(false);
  showPin = $state(false);
  cashReceived = $state<number | null>(null);
  /** The line whose remove button was pressed once. */
  readonly removeArm = new Flash<string>(3000);
  #deps: EditDeps;
  #seq = 0;

  constructor(deps: EditDeps) {
    this.#deps = deps;
  }

  get isOpen(): boolean {
    return this.entry !== null;
  }

  get totals() {
    return this.form
      ? editTotals(this.form, this.#deps.cashRounding())
      : { subtotal: 0, discount: 0, total: 0, qty: 0, roundedTotal: null };
  }

  get canSave(): boolean {
    return (
      !!this.form &&
      !this.loading &&
      !this.saving &&
      maySave(this.form, this.totals.total)
    );
  }

  async open(e: QueueEntry): Promise<void> {
    const d = this.#deps;
    if (!d.capVoid() || d.hostBusy() !== null || this.isOpen) return;
    if (e.payment_method === "account") {
      d.toast("err", ACCOUNT_REFUSAL);
      return;
    }
    const seq = ++this.#seq;
    this.entry = e;
    this.form = null;
    this.loading = true;
    this.showPin = false;
    this.cashReceived = null;
    try {
      const order = await d.getOrder({ orderId: e.order_local_id });
      if (seq !== this.#seq) return;
      const form = editForm(order);
      this.form = form;
      this.#refit();
    } catch (err) {
      if (seq !== this.#seq) return;
      d.toast("err", `Sipariş yüklenemedi: ${friendlyError(err)}`);
      this.#close();
    } finally {
      if (seq === this.#seq) this.loading = false;
    }
  }

  close(): void {
    if (this.saving) return;
    this.#close();
  }

  #close(): void {
    this.#seq++;
    this.entry = null;
    this.form = null;
    this.loading = false;
    this.showPin = false;
    this.removeArm.stop();
  }

  #refit(): void {
    const f = this.form;
    if (!f || f.method !== "parcali") return;
    const total = this.totals.total;
    if (f.splitMode === "kalem")
      f.split = lineModeSplit(f.lines, f.lineMethods, total);
    else if (splitOutOfRange(f.split, total))
      f.split = rebalance(f.split, total);
  }

  #setLines(lines: CartLine[]): void {
    if (!this.form) return;
    this.form.lines = lines;
    this.#refit();
  }

  addLine(line: CartLine): void {
    const f = this.form;
    if (!f) return;
    f.lineMethods = { ...f.lineMethods, [line.temp_id]: "nakit" };
    this.#setLines([...f.lines, line]);
  }

  setQty(tempId: string, qty: number): void {
    const f = this.form;
    if (!f) return;
    this.#setLines(
      f.lines.map((l) => (l.temp_id === tempId ? { ...l, qty } : l)),
    );
  }

  /** The first press arms the line's remove button, a second one on the same line removes it. */
  pressRemove(tempId: string): void {
    const f = this.form;
    if (!f) return;
    if (this.removeArm.value !== tempId) {
      this.removeArm.show(tempId);
      return;
    }
    this.removeArm.stop();
    this.#setLines(f.lines.filter((l) => l.temp_id !== tempId));
  }

  setMethod(m: SaleMethod): void {
    const f = this.form;
    if (!f || m === f.method) return;
    f.method = m;
    if (m !== "nakit") this.cashReceived = null;
    this.#refit();
  }

  setProvider(p: string): void {
    if (this.form) this.form.provider = p;
  }

  setDiscount(type: DiscountType | null, value: number): void {
    const f = this.form;
    if (!f) return;
    f.discountType = type;
    f.discountValue = type === null ? 0 : value;
    this.#refit();
  }

  typeSplit(field: keyof Split, value: number): void {
    const f = this.form;
    if (!f) return;
    f.split = typeSplit(field, value, f.split, this.totals.total);
    if (f.split.meal > 0 && !f.splitProvider)
      f.splitProvider = mealCardProviders[0][0];
  }

  setSplitMode(mode: SplitMode): void {
    const f = this.form;
    if (!f) return;
    f.splitMode = mode;
    if (mode === "kalem") this.#refit();
    else f.split = rebalance(f.split, this.totals.total);
  }

  setSplitProvider(p: string): void {
    if (this.form) this.form.splitProvider = p;
  }

  toggleLineMethod(tempId: string): void {
    const f = this.form;
    if (!f) return;
    const now = f.lineMethods[tempId] ?? "nakit";
    f.lineMethods = {
      ...f.lineMethods,
      [tempId]: now === "nakit" ? "kart" : "nakit",
    };
    this.#refit();
  }

  async save(): Promise<void> {
    const d = this.#deps;
    const e = this.entry;
    const f = this.form;
    if (!e || !f || !this.canSave) return;
    this.saving = true;
    try {
      await d.updateOrder({
        orderId: e.order_local_id,
        input: editInput(f),
        reprint: true,
      });
      this.saving = false;
      f.pin = "";
      this.#close();
      d.toast("ok", `Sıra #${e.queue_no} güncellendi, fiş tekrar basıldı.`);
      d.onsaved();
    } catch (err) {
      this.saving = false;
      if (savedButNotPrinted(err)) {
        f.pin = "";
        this.#close();
        d.toast("err", friendlyError(err), { sticky: true });
        d.onsaved();
        return;
      }
      if (needsApproval(err)) this.showPin = true;
      d.toast("err", `Güncellenemedi: ${friendlyError(err)}`);
    }
  }
}
