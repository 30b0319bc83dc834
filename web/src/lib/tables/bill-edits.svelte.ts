// The changes of what a table bill has already sent: a whole order voided, with the manager's PIN when the engine
// asks for it, and one line lowered, voided or moved to another open bill. They run under the screen's busy flags.

import { friendlyError, needsApproval } from "$lib/commands/errors";
import { amendDoneText } from "./bill";
import type { BillCommands, BillDeps } from "./bill-deps";
import type { BillScreen } from "./bill-state.svelte";

export interface VoidDialog {
  order: { local_id: number; local_order_ref: string };
  reason: string;
  pin: string;
  showPin: boolean;
}

export interface LineDialog {
  orderId: number;
  orderRef: string;
  line: {
    local_id: number;
    qty: number;
    name_snapshot: string;
    line_total: number;
  };
  tab: "amend" | "move";
  newQty: number;
  reason: string;
  target: number | null;
}

type EditCommands = Pick<
  BillCommands,
  "voidOrder" | "amendOrderItem" | "moveOrderItems"
>;
type Screen = Pick<
  BillScreen,
  "bill" | "tables" | "run" | "reload" | "loadTables"
>;

const FIRST_REASON = "musteri_vazgecti";

export class BillEdits {
  voidDialog = $state<VoidDialog | null>(null);
  lineDialog = $state<LineDialog | null>(null);

  #commands: EditCommands;
  #toast: BillDeps["toast"];
  #screen: Screen;

  constructor(
    commands: EditCommands,
    toast: BillDeps["toast"],
    screen: Screen,
  ) {
    this.#commands = commands;
    this.#toast = toast;
    this.#screen = screen;
  }

  /** Another bill: no dialog of the last one stays. */
  reset(): void {
    this.voidDialog = null;
    this.lineDialog = null;
  }

  openVoid(order: { local_id: number; local_order_ref: string }): void {
    this.voidDialog = { order, reason: FIRST_REASON, pin: "", showPin: false };
  }

  async confirmVoid(): Promise<void> {
    const d = this.voidDialog;
    if (!d) return;
    await this.#screen.run("voiding", async () => {
      const pin = d.pin.trim();
      try {
        this.#screen.bill = await this.#commands.voidOrder({
          orderId: d.order.local_id,
          reason: d.reason,
          approverPin: pin === "" ? null : pin,
        });
        this.#toast("ok", "Sipariş iptal edildi");
        this.voidDialog = null;
      } catch (err) {
        if (needsApproval(err) && this.voidDialog)
          this.voidDialog.showPin = true;
        this.#toast("err", `İptal edilemedi: ${friendlyError(err)}`);
      }
    });
  }

  async openLine(
    order: { local_id: number; local_order_ref: string },
    line: LineDialog["line"],
  ): Promise<void> {
    this.lineDialog = {
      orderId: order.local_id,
      orderRef: order.local_order_ref,
      line,
      tab: "amend",
      newQty: Math.max(0, line.qty - 1),
      reason: FIRST_REASON,
      target: null,
    };
    if (this.#screen.tables.length === 0) await this.#screen.loadTables();
  }

  async confirmAmend(): Promise<void> {
    const d = this.lineDialog;
    if (!d || !(d.newQty < d.line.qty)) return;
    await this.#screen.run("lineEditing", async () => {
      try {
        await this.#commands.amendOrderItem({
          orderId: d.orderId,
          itemId: d.line.local_id,
          newQty: d.newQty,
          reason: d.reason,
        });
        await this.#screen.reload().catch(() => {});
        this.#toast("ok", amendDoneText(d.newQty));
        this.lineDialog = null;
      } catch (err) {
        this.#toast("err", `Düzeltilemedi: ${friendlyError(err)}`);
      }
    });
  }

  async confirmMove(): Promise<void> {
    const d = this.lineDialog;
    if (!d || d.target === null) return;
    const target = d.target;
    await this.#screen.run("lineEditing", async () => {
      try {
        await this.#commands.moveOrderItems({
          fromOrderId: d.orderId,
          itemIds: [d.line.local_id],
          targetSessionId: target,
        });
        await Promise.all([
          this.#screen.reload().catch(() => {}),
          this.#screen.loadTables(),
        ]);
        this.#toast("ok", "Kalem taşındı");
        this.lineDialog = null;
      } catch (err) {
        this.#toast("err", `Taşınamadı: ${friendlyError(err)}`);
      }
    });
  }
}
