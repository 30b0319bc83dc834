// The queue screen's state: the polls that pause while the window is hidden, the card actions one at a time, the
// unpaid banner, and the cancel, move-to-table and items dialogs. The edit dialog keeps its own state (edit.svelte).
// The collaborators come in through the constructor so the rules can be tried without a program.

import { friendlyError, needsApproval } from "$lib/commands/errors";
import { paymentMethodLabel } from "$lib/labels";
import { EMPTY_MENU, type Menu } from "$lib/order-entry/menu";
import { startPolls } from "$lib/shell/polls";
import type { TableRow } from "$lib/tables/map";
import {
  CLOCK_MS,
  PAGE_SIZE,
  QUEUE_POLL_MS,
  cardOffer,
  statusLabel,
  switchedMethod,
  unionUnpaid,
  unpaidDays,
  type OrderDetail,
  type QueueEntry,
  type QueueFilter,
  type UnpaidOrder,
} from "./queue";
import type { QueueDeps } from "./queue-deps";

export interface CancelDialog {
  entry: QueueEntry;
  reason: string | null;
  pin: string;
  showPin: boolean;
  running: boolean;
}

export interface MoveDialog {
  entry: QueueEntry;
  guests: number;
  tables: TableRow[] | null;
  moving: boolean;
}

export class QueueScreen {
  list = $state<QueueEntry[]>([]);
  loading = $state(true);
  loadedOnce = $state(false);
  error = $state<string | null>(null);
  refreshing = $state(false);
  now = $state(0);
  menu = $state<Menu>(structuredClone(EMPTY_MENU));
  filter = $state<QueueFilter>("all");
  search = $state("");
  pageSize = $state(PAGE_SIZE);
  /** The order whose card action runs. */
  busy = $state<number | null>(null);
  itemsLoading = $state<number | null>(null);
  items = $state<{ entry: QueueEntry; order: OrderDetail } | null>(null);
  unpaid = $state<UnpaidOrder[]>([]);
  unpaidOpen = $state(false);
  marking = $state<number | null>(null);
  confirmPaid = $state<UnpaidOrder | null>(null);
  cancel = $state<CancelDialog | null>(null);
  move = $state<MoveDialog | null>(null);

  #deps: QueueDeps;
  #clock: () => number;
  #moveSeq = 0;

  constructor(deps: QueueDeps) {
    this.#deps = deps;
    this.#clock = deps.now ?? Date.now;
    this.now = this.#clock();
  }

  async loadQueue(): Promise<void> {
    try {
      const list = await this.#deps.commands.listQueue();
      this.list = Array.isArray(list) ? list : [];
      this.error = null;
      this.loadedOnce = true;
      this.#deps.checkAlerts(this.list, this.#deps.settings());
    } catch (err) {
      this.error = friendlyError(err);
    } finally {
      this.loading = false;
    }
  }

  async loadUnpaid(): Promise<void> {
    try {
      const days = unpaidDays(
        this.#deps.dayOpenedAt(),
        new Date(this.#clock()),
      );
      const lists = await Promise.all(
        days.map((day) => this.#deps.commands.unpaidCounterOrders({ day })),
      );
      this.unpaid = unionUnpaid(lists.map((l) => (Array.isArray(l) ? l : [])));
    } catch {
      // The banner keeps what it showed.
    }
  }

  #loadBoth(): Promise<unknown> {
    return Promise.all([this.loadQueue(), this.loadUnpaid()]);
  }

  /** "Yenile". */
  async refresh(): Promise<void> {
    if (this.refreshing) return;
    this.refreshing = true;
    try {
      await this.#loadBoth();
    } finally {
      this.refreshing = false;
    }
  }

  /** Starts loading and the timers; answers the function that stops them and the visibility listener. */
  start(): () => void {
    void this.#deps.commands
      .getMenu()
      .then((m) => {
        if (m) this.menu = m;
      })
      .catch(() => {});
    // The first load's overdue check reads the fresh settings.
    void this.#deps
      .refreshSettings()
      .catch(() => {})
      .finally(() => void this.#loadBoth());
    const anyActive = () => this.list.some((e) => e.queue_status !== "teslim");
    return startPolls([
      {
        run: () => {
          if (anyActive()) this.now = this.#clock();
        },
        periodMs: CLOCK_MS,
      },
      { run: () => void this.#loadBoth(), periodMs: QUEUE_POLL_MS },
    ]);
  }

  setFilter(f: QueueFilter): void {
    this.filter = f;
    this.pageSize = PAGE_SIZE;
  }

  setSearch(text: string): void {
    this.search = text;
    this.pageSize = PAGE_SIZE;
  }

  showMore(): void {
    this.pageSize += PAGE_SIZE;
  }

  // One card action at a time; a second one while it runs is ignored.
  async #act(e: QueueEntry, work: () => Promise<void>): Promise<void> {
    if (this.busy !== null) return;
    this.busy = e.order_local_id;
    try {
      await work();
    } finally {
      this.busy = null;
    }
  }

  setStatus(e: QueueEntry, status: string): Promise<void> {
    const { commands, toast } = this.#deps;
    return this.#act(e, async () => {
      try {
        await commands.setOrderStatus({ orderId: e.order_local_id, status });
        toast("ok", `Sıra No: ${e.queue_no} → ${statusLabel(status)}`);
        await this.loadQueue();
      } catch (err) {
        toast("err", `Durum güncellenemedi: ${friendlyError(err)}`);
      }
    });
  }

  mainAction(e: QueueEntry): Promise<void> {
    const d = this.#deps;
    return this.setStatus(
      e,
      cardOffer(e, d.capVoid(), d.cashierCanVoid()).main.to,
    );
  }

  reprint(e: QueueEntry): Promise<void> {
    const { commands, toast } = this.#deps;
    return this.#act(e, async () => {
      try {
        await commands.reprintTicket({ orderId: e.order_local_id });
        toast("ok", `Sıra No: ${e.queue_no} fişi tekrar basıldı`);
      } catch (err) {
        toast("err", `Fiş basılamadı: ${friendlyError(err)}`);
      }
    });
  }

  showItems(e: QueueEntry): Promise<void> {
    const { commands, toast } = this.#deps;
    return this.#act(e, async () => {
      this.itemsLoading = e.order_local_id;
      try {
        const order = await commands.getOrder({ orderId: e.order_local_id });
        this.items = { entry: e, order };
      } catch (err) {
        toast("err", `Ürünler yüklenemedi: ${friendlyError(err)}`);
      } finally {
        this.itemsLoading = null;
      }
    });
  }

  switchPayment(e: QueueEntry): Promise<void> {
    const next = switchedMethod(e.payment_method);
    if (!next) return Promise.resolve();
    const { commands, toast } = this.#deps;
    return this.#act(e, async () => {
      try {
        await commands.changePaymentMethod({
          orderId: e.order_local_id,
          paymentMethod: next,
        });
        toast("ok", `Ödeme: ${paymentMethodLabel(next)}`);
        await this.loadQueue();
      } catch (err) {
        toast("err", `Ödeme yöntemi değiştirilemedi: ${friendlyError(err)}`);
      }
    });
  }

  openCancel(e: QueueEntry): void {
    if (!this.#deps.capVoid() || this.busy !== null) return;
    this.cancel = {
      entry: e,
      reason: null,
      pin: "",
      showPin: false,
      running: false,
    };
  }

  closeCancel(): void {
    if (this.cancel?.running) return;
    this.cancel = null;
  }

  async confirmCancel(): Promise<void> {
    const { commands, toast } = this.#deps;
    const d = this.cancel;
    if (!d || d.running) return;
    if (!d.reason) {
      toast("err", "Önce bir iptal gerekçesi seçin.");
      return;
    }
    d.running = true;
    try {
      await commands.cancelCounterOrder({
        orderId: d.entry.order_local_id,
        reason: d.reason,
        approverPin: d.pin.trim() === "" ? null : d.pin.trim(),
      });
      toast("ok", `Sıra No: ${d.entry.queue_no} iptal edildi`);
      this.cancel = null;
      void this.#loadBoth();
    } catch (err) {
      if (needsApproval(err)) d.showPin = true;
      toast("err", `İptal edilemedi: ${friendlyError(err)}`);
    } finally {
      d.running = false;
    }
  }

  async openMove(e: QueueEntry): Promise<void> {
    if (this.busy !== null) return;
    const seq = ++this.#moveSeq;
    this.move = { entry: e, guests: 2, tables: null, moving: false };
    try {
      const rows = await this.#deps.commands.listTables();
      if (seq !== this.#moveSeq || !this.move) return;
      this.move.tables = (Array.isArray(rows) ? rows : []).filter(
        (t) => t.status === "available",
      );
    } catch (err) {
      this.#deps.toast("err", `Masalar yüklenemedi: ${friendlyError(err)}`);
      if (seq === this.#moveSeq) this.move = null;
    }
  }

  closeMove(): void {
    if (this.move?.moving) return;
    this.#moveSeq++;
    this.move = null;
  }

  async moveTo(t: TableRow): Promise<void> {
    const { commands, toast } = this.#deps;
    const d = this.move;
    if (!d || d.moving) return;
    d.moving = true;
    try {
      const bill = await commands.convertCounterToSession({
        orderId: d.entry.order_local_id,
        tableId: t.id,
        guestCount: Math.max(1, Math.floor(d.guests) || 1),
      });
      this.move = null;
      toast("ok", `Sıra No: ${d.entry.queue_no} masaya taşındı.`);
      void this.#deps.goto(`/pos/${bill.local_id}`);
    } catch (err) {
      toast("err", `Masaya taşınamadı: ${friendlyError(err)}`);
    } finally {
      d.moving = false;
    }
  }

  askPaid(o: UnpaidOrder): void {
    if (this.marking !== null) return;
    this.confirmPaid = o;
  }

  async markPaid(): Promise<void> {
    const { commands, toast } = this.#deps;
    const o = this.confirmPaid;
    if (!o || this.marking !== null) return;
    this.confirmPaid = null;
    this.marking = o.orderLocalId;
    try {
      await commands.markCounterPaid({ orderLocalId: o.orderLocalId });
      toast("ok", `${o.orderRef} ödendi olarak işaretlendi.`);
      await Promise.all([this.loadUnpaid(), this.loadQueue()]);
    } catch (err) {
      toast("err", `İşaretlenemedi: ${friendlyError(err)}`);
    } finally {
      this.marking = null;
    }
  }
}
