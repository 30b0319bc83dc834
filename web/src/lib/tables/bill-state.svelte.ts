// The table bill screen's state: loading a bill with its menu, sending the cart to the kitchen, ticket and bill
// copies, closing and leaving, the table list of the move targets and the poll. The cart and the changes of sent
// orders are parts of their own; the command layer and the stores come in as parameters, so every rule runs against
// fakes in tests.

import { friendlyError, isPrintFailedSaved } from "$lib/commands/errors";
import type { SendOrderInput, Staff } from "$lib/commands/types";
import { EMPTY_MENU, type Menu } from "$lib/order-entry/menu";
import { isVoid, sendLines, type BundleUsage, type SessionView } from "./bill";
import { BillCart } from "./bill-cart.svelte";
import type { BillDeps } from "./bill-deps";
import { BillEdits } from "./bill-edits.svelte";
import type { TableRow } from "./map";

export type { Menu };

export const BILL_POLL_MS = 7_000;

export type Busy =
  | "sending"
  | "voiding"
  | "lineEditing"
  | "reprinting"
  | "transfer"
  | "partialPayment"
  | "unmerge"
  | "billPrint"
  | "paymentFix"
  | "detailSave"
  | "writeOff";

/** After a send that stored the order but could not print it. */
export interface ReprintWarning {
  /** The stored order, when the reload shows which one it is. */
  orderId: number | null;
}

const documentVisible = () =>
  typeof document === "undefined" || document.visibilityState !== "hidden";

export class BillScreen {
  sessionId = $state<number | null>(null);
  bill = $state<SessionView | null>(null);
  menu = $state<Menu>(structuredClone(EMPTY_MENU));
  activeCategory = $state<number | null>(null);
  bundleUsage = $state<BundleUsage[]>([]);
  staff = $state<Staff[]>([]);
  tables = $state<TableRow[]>([]);
  tablesLoading = $state(false);
  loading = $state(false);
  loadError = $state<string | null>(null);
  /** The running actions of the screen and of the bill actions hosted with it; any of them pauses the poll. */
  busy = $state<Partial<Record<Busy, boolean>>>({});
  paymentOpen = $state(false);
  leaving = $state(false);
  reprintWarning = $state<ReprintWarning | null>(null);

  readonly cart: BillCart;
  readonly edits: BillEdits;

  #deps: BillDeps;
  #visible: () => boolean;
  // Every load and reload belongs to one session id; answers for an earlier one are dropped.
  #generation = 0;

  constructor(deps: BillDeps) {
    this.#deps = deps;
    this.#visible = deps.visible ?? documentVisible;
    this.cart = new BillCart(deps, () => this.bill?.table_id ?? null);
    this.edits = new BillEdits(deps.commands, deps.toast, this);
  }

  get isBusy(): boolean {
    return Object.values(this.busy).some(Boolean);
  }

  /** Runs one action under its flag; a second press while it runs does nothing. */
  async run<T>(flag: Busy, body: () => Promise<T>): Promise<T | undefined> {
    if (this.busy[flag]) return undefined;
    this.busy[flag] = true;
    try {
      return await body();
    } finally {
      this.busy[flag] = false;
    }
  }

  async reload(): Promise<void> {
    const id = this.sessionId;
    if (id === null) return;
    const c = this.#deps.commands;
    const gen = this.#generation;
    const bill = await c.getSession({ sessionId: id });
    if (gen !== this.#generation) return;
    this.bill = bill;
    let usage: BundleUsage[] = [];
    try {
      const rows = await c.bundleConsumption({ sessionId: id });
      usage = Array.isArray(rows) ? rows : [];
    } catch {
      usage = [];
    }
    if (gen === this.#generation) this.bundleUsage = usage;
  }

  async open(sessionId: number | null): Promise<void> {
    const gen = ++this.#generation;
    const c = this.#deps.commands;
    this.cart.load(sessionId);
    this.edits.reset();
    this.sessionId = sessionId;
    this.bill = null;
    this.bundleUsage = [];
    this.loadError = null;
    this.activeCategory = null;
    this.reprintWarning = null;
    this.leaving = false;
    this.#deps.coupon.reset();
    if (sessionId === null) return;
    this.loading = true;
    try {
      const [bill, menu] = await Promise.all([
        c.getSession({ sessionId }),
        c.getMenu(),
      ]);
      if (gen !== this.#generation) return;
      this.bill = bill;
      this.menu = menu ?? structuredClone(EMPTY_MENU);
    } catch (err) {
      if (gen === this.#generation) this.loadError = friendlyError(err);
    } finally {
      if (gen === this.#generation) this.loading = false;
    }
    if (gen !== this.#generation) return;
    if (this.staff.length === 0) {
      try {
        const list = await c.staffList({ includeInactive: false });
        if (Array.isArray(list)) this.staff = list;
      } catch {
        // The waiter's name is only a courtesy.
      }
    }
    void this.#deps.loadDay();
    if (this.cart.lines.length > 0) this.cart.requote();
  }

  async send(): Promise<void> {
    const cart = this.cart;
    if (cart.lines.length === 0 || this.busy.sending || this.sessionId === null)
      return;
    const { toast, coupon, commands } = this.#deps;
    if (this.#deps.dayClosed()) {
      toast("err", "Gün kapalı — sipariş göndermek için önce günü açın.");
      return;
    }
    const sessionId = this.sessionId;
    await this.run("sending", async () => {
      const input: SendOrderInput = {
        session_id: sessionId,
        items: sendLines(cart.lines),
        customer_note: null,
        coupon: coupon.applied ?? null,
      };
      // Kept across retries of the same cart, so an unclear failure never writes the order twice.
      const clientRequestId = cart.key.for(input);
      const before = new Set((this.bill?.orders ?? []).map((o) => o.local_id));
      try {
        const order = await commands.sendOrder({ input, clientRequestId });
        cart.sent();
        toast(
          "ok",
          `Sipariş mutfağa gönderildi · ${order?.local_order_ref ?? ""}`,
        );
        await this.reload().catch(() => {});
      } catch (err) {
        const message = `Gönderilemedi: ${friendlyError(err)}`;
        if (!isPrintFailedSaved(err)) {
          toast("err", message);
          return;
        }
        // The order is stored: what is left to do is printing it, never sending it again.
        cart.sent();
        toast("err", message, { sticky: true });
        await this.reload().catch(() => {});
        const added = (this.bill?.orders ?? []).filter(
          (o) => !before.has(o.local_id) && !isVoid(o),
        );
        this.reprintWarning = {
          orderId: added.length === 1 ? added[0].local_id : null,
        };
      }
    });
  }

  async reprint(orderId: number): Promise<void> {
    const { toast, commands } = this.#deps;
    await this.run("reprinting", async () => {
      try {
        await commands.reprintMasaTicket({ orderId });
        toast("ok", "Fiş tekrar basıldı (SURET).");
        if (this.reprintWarning?.orderId === orderId)
          this.reprintWarning = null;
      } catch (err) {
        toast("err", `Fiş basılamadı: ${friendlyError(err)}`);
      }
    });
  }

  /** The bill slip, printed while the bill stays open; its print time is renewed. */
  async printBill(): Promise<void> {
    const bill = this.bill;
    if (!bill) return;
    const { toast, commands } = this.#deps;
    await this.run("billPrint", async () => {
      try {
        this.bill = await commands.printBillPreview({
          sessionId: bill.local_id,
        });
        toast("ok", `Masa ${bill.table_no} hesap fişi basıldı.`);
      } catch (err) {
        toast("err", `Hesap fişi basılamadı: ${friendlyError(err)}`);
      }
    });
  }

  askClose(): void {
    if (this.cart.lines.length > 0) return;
    if (this.#deps.dayClosed()) {
      this.#deps.toast(
        "err",
        "Gün kapalı — hesabı kapatmak için önce günü açın.",
      );
      return;
    }
    this.paymentOpen = true;
  }

  /** The bill was closed (paid or written off): the draft goes and the caller returns to the map. */
  billClosed(): void {
    this.paymentOpen = false;
    this.cart.discard();
  }

  /** True when the screen may leave at once; otherwise the question is shown. */
  askLeave(): boolean {
    if (this.cart.lines.length === 0) return true;
    this.leaving = true;
    return false;
  }

  leaveDiscarding(): void {
    this.leaving = false;
    this.cart.discard();
  }

  /** The table list of the transfer, merge and line-move targets; on failure the old list stays. */
  async loadTables(): Promise<void> {
    this.tablesLoading = true;
    try {
      const rows = await this.#deps.commands.listTables();
      if (Array.isArray(rows)) this.tables = rows;
    } catch (err) {
      this.#deps.toast("err", `Masalar yüklenemedi: ${friendlyError(err)}`);
    } finally {
      this.tablesLoading = false;
    }
  }

  async tick(): Promise<void> {
    if (!this.#visible() || this.bill?.status === "closed" || this.isBusy)
      return;
    if (this.sessionId === null) return;
    try {
      await this.#deps.syncNow();
      // An action may have started while the sync ran; its result must not be overwritten.
      if (this.isBusy) return;
      await this.reload();
    } catch {
      // A poll never shows anything.
    }
  }

  /** Starts the 7-second poll; answers the function that stops it. */
  startPolling(): () => void {
    const timer = setInterval(() => void this.tick(), BILL_POLL_MS);
    return () => clearInterval(timer);
  }

  dispose(): void {
    this.cart.dispose();
  }
}
