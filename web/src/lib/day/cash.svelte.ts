// The cash card "Kasa Giriş / Çıkış": adding a movement with its kept key, today's movements, the expenses that
// already left the drawer, and the edit and delete dialogs. The commands come in as parameters.

import { friendlyError } from "$lib/commands/errors";
import { createIdempotencyKey } from "$lib/idempotency";
import { amountOf } from "$lib/components/money-input";
import {
  drawerExpenses,
  reasonForKind,
  showsDoublePayment,
  type CashMovement,
  type DrawerExpense,
  type MovementKind,
} from "./rules";

export interface CashCommands {
  cashMovements(): Promise<CashMovement[]>;
  expenseListDay(a: { daySessionId: null }): Promise<DrawerExpense[]>;
  cashMovementAdd(a: {
    kind: string;
    amount: number;
    reason: string;
    note: string | null;
    idemUid: string;
  }): Promise<unknown>;
  cashMovementEdit(a: {
    localId: number;
    kind: string;
    amount: number;
    reason: string;
    note: string;
    editReason: string;
  }): Promise<unknown>;
  cashMovementDelete(a: {
    localId: number;
    deleteReason: string;
  }): Promise<unknown>;
}

export interface CashDeps {
  commands: CashCommands;
  toast: (type: "ok" | "err", msg: string) => void;
  /** The page's reload of the day and its report. */
  onchanged: () => void;
}

/** What a kept key guards: a change here is a new record, a changed note is not. */
export function movementKeyInput(f: {
  kind: string;
  amount: number;
  reason: string;
}) {
  return { kind: f.kind, amount: f.amount, reason: f.reason };
}

export interface MovementEdit {
  mode: "edit" | "delete";
  movement: CashMovement;
  kind: string;
  amountText: string;
  reason: string;
  note: string;
  why: string;
  busy: boolean;
}

export class CashCardState {
  kind = $state<MovementKind>("paid_out");
  amount = $state(0);
  reason = $state("tedarikci_odeme");
  note = $state("");
  saving = $state(false);
  movements = $state<CashMovement[]>([]);
  drawer = $state({ count: 0, amount: 0 });
  edit = $state<MovementEdit | null>(null);
  private key = createIdempotencyKey();

  constructor(private deps: CashDeps) {}

  setKind(kind: MovementKind) {
    this.kind = kind;
    this.reason = reasonForKind(kind, this.reason);
  }

  canAdd(): boolean {
    return !this.saving && Number.isFinite(this.amount) && this.amount > 0;
  }

  warns(): boolean {
    return showsDoublePayment(this.kind, this.reason, this.drawer.count);
  }

  async reload(): Promise<void> {
    const c = this.deps.commands;
    const [movements, expenses] = await Promise.all([
      c.cashMovements().catch(() => [] as CashMovement[]),
      c
        .expenseListDay({ daySessionId: null })
        .catch(() => [] as DrawerExpense[]),
    ]);
    this.movements = Array.isArray(movements) ? movements : [];
    this.drawer = drawerExpenses(Array.isArray(expenses) ? expenses : []);
  }

  private changed() {
    void this.reload();
    this.deps.onchanged();
  }

  async add(): Promise<void> {
    if (!this.canAdd()) return;
    const kind = this.kind;
    const input = movementKeyInput({
      kind,
      amount: this.amount,
      reason: this.reason,
    });
    const idemUid = this.key.for(input);
    this.saving = true;
    try {
      await this.deps.commands.cashMovementAdd({
        ...input,
        note: this.note.trim() || null,
        idemUid,
      });
      this.key.done();
      this.amount = 0;
      this.note = "";
      this.changed();
      this.deps.toast(
        "ok",
        kind === "paid_out"
          ? "Kasa çıkışı kaydedildi"
          : "Kasa girişi kaydedildi",
      );
    } catch (err) {
      this.deps.toast("err", `Kaydedilemedi: ${friendlyError(err)}`);
    } finally {
      this.saving = false;
    }
  }

  openEdit(mode: "edit" | "delete", m: CashMovement) {
    this.edit = {
      mode,
      movement: m,
      kind: m.kind,
      amountText: String(m.amount).replace(".", ","),
      reason: m.reason,
      note: m.note ?? "",
      why: "",
      busy: false,
    };
  }

  closeEdit() {
    if (!this.edit?.busy) this.edit = null;
  }

  setEditKind(kind: MovementKind) {
    if (!this.edit) return;
    this.edit.kind = kind;
    this.edit.reason = reasonForKind(kind, this.edit.reason);
  }

  canConfirm(): boolean {
    const e = this.edit;
    return !!e && !e.busy && e.why.trim() !== "";
  }

  async confirmEdit(): Promise<void> {
    const e = this.edit;
    if (!e || !this.canConfirm()) return;
    const editing = e.mode === "edit";
    // The field says why an amount it cannot read is not saved.
    const amount = amountOf(e.amountText);
    if (editing && !(amount > 0)) return;
    e.busy = true;
    try {
      if (editing)
        await this.deps.commands.cashMovementEdit({
          localId: e.movement.local_id,
          kind: e.kind,
          amount,
          reason: e.reason,
          note: e.note.trim(),
          editReason: e.why.trim(),
        });
      else
        await this.deps.commands.cashMovementDelete({
          localId: e.movement.local_id,
          deleteReason: e.why.trim(),
        });
      this.edit = null;
      this.changed();
      this.deps.toast(
        "ok",
        editing ? "Kasa hareketi güncellendi" : "Kasa hareketi silindi",
      );
    } catch (err) {
      e.busy = false;
      this.deps.toast(
        "err",
        `${editing ? "Güncellenemedi" : "Silinemedi"}: ${friendlyError(err)}`,
      );
    }
  }
}
