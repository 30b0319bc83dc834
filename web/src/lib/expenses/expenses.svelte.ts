// The expenses screen: the day shown, its list, the add form with its kept key, and the cancel dialog that asks
// for a manager's PIN once the program refuses a closed day's expense. The commands come in as parameters.

import { friendlyError, needsApproval } from "$lib/commands/errors";
import type { ExpenseInput } from "$lib/commands/types";
import { createIdempotencyKey } from "$lib/idempotency";
import {
  emptyForm,
  expenseCheck,
  expenseInput,
  expenseKeyInput,
  metaLists,
  cancelledText,
  withMethod,
  type Expense,
  type ExpenseForm,
} from "./rules";

export interface ClosedDayRow {
  id: number;
  z_no: number;
  opened_at: string;
}

export interface ExpenseCommands {
  expenseMeta(): Promise<unknown>;
  dayList(a: { limit: number }): Promise<ClosedDayRow[]>;
  expenseListDay(a: { daySessionId: number | null }): Promise<Expense[]>;
  expenseCreate(a: { input: ExpenseInput }): Promise<unknown>;
  expenseCancel(a: {
    id: number;
    reason: string;
    approverPin: string | null;
    cashReturnedToday: boolean;
  }): Promise<unknown>;
}

export interface ExpenseDeps {
  commands: ExpenseCommands;
  toast: (type: "ok" | "err", msg: string) => void;
  /** PIN mode with a cashier who is not a manager. */
  gated: () => boolean;
  /** The active businesses' ids. */
  businesses: () => number[];
}

export interface CancelTarget {
  expense: Expense;
  reason: string;
  pin: string;
  needsPin: boolean;
  cashReturned: boolean;
}

export class ExpensesScreen {
  list = $state<Expense[]>([]);
  loading = $state(true);
  error = $state<string | null>(null);
  days = $state<ClosedDayRow[]>([]);
  day = $state<number | null>(null);
  categories = $state<string[]>(metaLists(null).categories);
  methods = $state<string[]>(metaLists(null).methods);
  formOpen = $state(false);
  form = $state<ExpenseForm>(emptyForm());
  saving = $state(false);
  cancel = $state<CancelTarget | null>(null);
  cancelling = $state(false);
  private key = createIdempotencyKey();
  #loadSeq = 0;

  constructor(private deps: ExpenseDeps) {}

  /** The one business when there is exactly one, else none. */
  private soleBusiness(): number | null {
    const ids = this.deps.businesses();
    return ids.length === 1 ? ids[0] : null;
  }

  multiBusiness(): boolean {
    return this.deps.businesses().length > 1;
  }

  async start(): Promise<void> {
    const c = this.deps.commands;
    try {
      const lists = metaLists(await c.expenseMeta());
      this.categories = lists.categories;
      this.methods = lists.methods;
    } catch {
      // The built-in lists stay.
    }
    this.form.businessId = this.soleBusiness();
    try {
      const days = await c.dayList({ limit: 30 });
      this.days = Array.isArray(days) ? days : [];
    } catch {
      this.days = [];
    }
    await this.load();
  }

  async load(): Promise<void> {
    // A day picked while an earlier list is on its way: only the newest answer is shown.
    const seq = ++this.#loadSeq;
    this.loading = true;
    this.error = null;
    try {
      const list = await this.deps.commands.expenseListDay({
        daySessionId: this.day,
      });
      if (seq !== this.#loadSeq) return;
      this.list = Array.isArray(list) ? list : [];
    } catch (err) {
      if (seq !== this.#loadSeq) return;
      this.error = friendlyError(err);
    } finally {
      if (seq === this.#loadSeq) this.loading = false;
    }
  }

  pickDay(id: number | null) {
    this.day = id;
    void this.load();
  }

  setMethod(method: string) {
    this.form = withMethod(this.form, method);
  }

  check(): string | null {
    return expenseCheck(this.form, {
      gated: this.deps.gated(),
      multiBusiness: this.multiBusiness(),
    });
  }

  async save(): Promise<void> {
    if (this.saving || this.check() !== null) return;
    const idem = this.key.for(expenseKeyInput(this.form));
    this.saving = true;
    try {
      await this.deps.commands.expenseCreate({
        input: expenseInput(this.form, idem),
      });
      this.key.done();
      this.deps.toast("ok", "Gider kaydedildi");
      this.formOpen = false;
      const business = this.multiBusiness()
        ? this.form.businessId
        : this.soleBusiness();
      this.form = emptyForm(business);
      void this.load();
    } catch (err) {
      this.deps.toast("err", friendlyError(err));
    } finally {
      this.saving = false;
    }
  }

  canCancel(): boolean {
    return !this.saving && !this.cancelling && !this.deps.gated();
  }

  openCancel(expense: Expense) {
    if (!this.canCancel()) return;
    this.cancel = {
      expense,
      reason: "",
      pin: "",
      needsPin: false,
      cashReturned: false,
    };
  }

  async confirmCancel(): Promise<void> {
    const t = this.cancel;
    if (!t || this.cancelling || t.reason.trim().length < 3) return;
    this.cancelling = true;
    const cashReturnedToday = t.needsPin ? t.cashReturned : false;
    try {
      await this.deps.commands.expenseCancel({
        id: t.expense.local_id,
        reason: t.reason.trim(),
        approverPin: t.pin.trim() || null,
        cashReturnedToday,
      });
      this.deps.toast(
        "ok",
        cancelledText(t.expense.from_drawer, t.needsPin, cashReturnedToday),
      );
      this.cancel = null;
      void this.load();
    } catch (err) {
      if (needsApproval(err)) t.needsPin = true;
      this.deps.toast("err", friendlyError(err));
    } finally {
      this.cancelling = false;
    }
  }
}
