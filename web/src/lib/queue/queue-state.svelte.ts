// The queue screen's state: the polls that pause while the window is hidden, the card actions one at a time, the
// unpaid banner, and the cancel, move-to-table and items dialogs. The edit dialog keeps its own state (edit.svelte).
// The collaborators come in as parameters so the rules can be tried without a program.

import { friendlyError, needsApproval } from "$lib/commands/errors";
import type { PosSettings } from "$lib/commands/types";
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

export interface QueueCommands {
  listQueue(): Promise<QueueEntry[]>;
  unpaidCounterOrders(a: { day: string }): Promise<UnpaidOrder[]>;
  markCounterPaid(a: { orderLocalId: number }): Promise<unknown>;
  setOrderStatus(a: { orderId: number; status: string }): Promise<unknown>;
  reprintTicket(a: { orderId: number }): Promise<unknown>;
  getOrder(a: { orderId: number }): Promise<OrderDetail>;
  changePaymentMethod(a: {
    orderId: number;
    paymentMethod: string;
  }): Promise<unknown>;
  cancelCounterOrder(a: {
    orderId: number;
    reason: string;
    approverPin: string | null;
  }): Promise<unknown>;
  convertCounterToSession(a: {
    orderId: number;
    tableId: number;
    guestCount: number;
  }): Promise<{ local_id: number }>;
  listTables(): Promise<TableRow[]>;
  getMenu(): Promise<Menu>;
}

export type AlertSettings = Pick<
  PosSettings,
  "notify_enabled" | "notify_minutes" | "notify_sound"
>;

export interface QueueDeps {
  commands: QueueCommands;
  toast: (type: "ok" | "err", msg: string, o?: { sticky?: boolean }) => void;
  goto: (path: string) => unknown;
  refreshSettings: () => Promise<unknown>;
  settings: () => AlertSettings | null;
  checkAlerts: (list: QueueEntry[], settings: AlertSettings | null) => void;
  capVoid: () => boolean;
  cashierCanVoid: () => boolean | null | undefined;
  /** The open business day's `opened_at`, when a day is open. */
  dayOpenedAt: () => string | null;
  now?: () => number;
}

export function createQueueScreen(deps: QueueDeps) {
  const c = deps.commands;
  const now = deps.now ?? Date.now;
  const state = $state({
    list: [] as QueueEntry[],
    loading: true,
    loadedOnce: false,
    error: null as string | null,
    refreshing: false,
    now: now(),
    menu: structuredClone(EMPTY_MENU) as Menu,
    filter: "all" as QueueFilter,
    search: "",
    pageSize: PAGE_SIZE,
    /** The order whose card action runs. */
    busy: null as number | null,
    itemsLoading: null as number | null,
    items: null as { entry: QueueEntry; order: OrderDetail } | null,
    unpaid: [] as UnpaidOrder[],
    unpaidOpen: false,
    marking: null as number | null,
    confirmPaid: null as UnpaidOrder | null,
    cancel: null as {
      entry: QueueEntry;
      reason: string | null;
      pin: string;
      showPin: boolean;
      running: boolean;
    } | null,
    move: null as {
      entry: QueueEntry;
      guests: number;
      tables: TableRow[] | null;
      moving: boolean;
    } | null,
  });

  async function loadQueue(): Promise<void> {
    try {
      const list = await c.listQueue();
      state.list = Array.isArray(list) ? list : [];
      state.error = null;
      state.loadedOnce = true;
      deps.checkAlerts(state.list, deps.settings());
    } catch (err) {
      state.error = friendlyError(err);
    } finally {
      state.loading = false;
    }
  }

  async function loadUnpaid(): Promise<void> {
    try {
      const days = unpaidDays(deps.dayOpenedAt(), new Date(now()));
      const lists = await Promise.all(
        days.map((day) => c.unpaidCounterOrders({ day })),
      );
      state.unpaid = unionUnpaid(lists.map((l) => (Array.isArray(l) ? l : [])));
    } catch {
      // The banner keeps what it showed.
    }
  }

  function loadBoth(): Promise<unknown> {
    return Promise.all([loadQueue(), loadUnpaid()]);
  }

  /** "Yenile". */
  async function refresh(): Promise<void> {
    if (state.refreshing) return;
    state.refreshing = true;
    try {
      await loadBoth();
    } finally {
      state.refreshing = false;
    }
  }

  const anyActive = () => state.list.some((e) => e.queue_status !== "teslim");

  /** Starts loading and the timers; answers the function that stops them and the visibility listener. */
  function start(): () => void {
    void c
      .getMenu()
      .then((m) => {
        if (m) state.menu = m;
      })
      .catch(() => {});
    // The first load's overdue check reads the fresh settings.
    void deps
      .refreshSettings()
      .catch(() => {})
      .finally(() => void loadBoth());
    return startPolls([
      {
        run: () => {
          if (anyActive()) state.now = now();
        },
        periodMs: CLOCK_MS,
      },
      { run: () => void loadBoth(), periodMs: QUEUE_POLL_MS },
    ]);
  }

  function setFilter(f: QueueFilter): void {
    state.filter = f;
    state.pageSize = PAGE_SIZE;
  }

  function setSearch(text: string): void {
    state.search = text;
    state.pageSize = PAGE_SIZE;
  }

  function showMore(): void {
    state.pageSize += PAGE_SIZE;
  }

  // One card action at a time; a second one while it runs is ignored.
  async function act(e: QueueEntry, work: () => Promise<void>): Promise<void> {
    if (state.busy !== null) return;
    state.busy = e.order_local_id;
    try {
      await work();
    } finally {
      state.busy = null;
    }
  }

  const setStatus = (e: QueueEntry, status: string) =>
    act(e, async () => {
      try {
        await c.setOrderStatus({ orderId: e.order_local_id, status });
        deps.toast("ok", `Sıra No: ${e.queue_no} → ${statusLabel(status)}`);
        await loadQueue();
      } catch (err) {
        deps.toast("err", `Durum güncellenemedi: ${friendlyError(err)}`);
      }
    });

  const mainAction = (e: QueueEntry) =>
    setStatus(e, cardOffer(e, deps.capVoid(), deps.cashierCanVoid()).main.to);

  const reprint = (e: QueueEntry) =>
    act(e, async () => {
      try {
        await c.reprintTicket({ orderId: e.order_local_id });
        deps.toast("ok", `Sıra No: ${e.queue_no} fişi tekrar basıldı`);
      } catch (err) {
        deps.toast("err", `Fiş basılamadı: ${friendlyError(err)}`);
      }
    });

  const showItems = (e: QueueEntry) =>
    act(e, async () => {
      state.itemsLoading = e.order_local_id;
      try {
        const order = await c.getOrder({ orderId: e.order_local_id });
        state.items = { entry: e, order };
      } catch (err) {
        deps.toast("err", `Ürünler yüklenemedi: ${friendlyError(err)}`);
      } finally {
        state.itemsLoading = null;
      }
    });

  const switchPayment = (e: QueueEntry) => {
    const next = switchedMethod(e.payment_method);
    if (!next) return Promise.resolve();
    return act(e, async () => {
      try {
        await c.changePaymentMethod({
          orderId: e.order_local_id,
          paymentMethod: next,
        });
        deps.toast("ok", `Ödeme: ${paymentMethodLabel(next)}`);
        await loadQueue();
      } catch (err) {
        deps.toast(
          "err",
          `Ödeme yöntemi değiştirilemedi: ${friendlyError(err)}`,
        );
      }
    });
  };

  function openCancel(e: QueueEntry): void {
    if (!deps.capVoid() || state.busy !== null) return;
    state.cancel = {
      entry: e,
      reason: null,
      pin: "",
      showPin: false,
      running: false,
    };
  }

  function closeCancel(): void {
    if (state.cancel?.running) return;
    state.cancel = null;
  }

  async function confirmCancel(): Promise<void> {
    const d = state.cancel;
    if (!d || d.running) return;
    if (!d.reason) {
      deps.toast("err", "Önce bir iptal gerekçesi seçin.");
      return;
    }
    d.running = true;
    try {
      await c.cancelCounterOrder({
        orderId: d.entry.order_local_id,
        reason: d.reason,
        approverPin: d.pin.trim() === "" ? null : d.pin.trim(),
      });
      deps.toast("ok", `Sıra No: ${d.entry.queue_no} iptal edildi`);
      state.cancel = null;
      void loadBoth();
    } catch (err) {
      if (needsApproval(err)) d.showPin = true;
      deps.toast("err", `İptal edilemedi: ${friendlyError(err)}`);
    } finally {
      d.running = false;
    }
  }

  let moveSeq = 0;

  async function openMove(e: QueueEntry): Promise<void> {
    if (state.busy !== null) return;
    const seq = ++moveSeq;
    state.move = { entry: e, guests: 2, tables: null, moving: false };
    try {
      const rows = await c.listTables();
      if (seq !== moveSeq || !state.move) return;
      state.move.tables = (Array.isArray(rows) ? rows : []).filter(
        (t) => t.status === "available",
      );
    } catch (err) {
      deps.toast("err", `Masalar yüklenemedi: ${friendlyError(err)}`);
      if (seq === moveSeq) state.move = null;
    }
  }

  function closeMove(): void {
    if (state.move?.moving) return;
    moveSeq++;
    state.move = null;
  }

  async function moveTo(t: TableRow): Promise<void> {
    const d = state.move;
    if (!d || d.moving) return;
    d.moving = true;
    try {
      const bill = await c.convertCounterToSession({
        orderId: d.entry.order_local_id,
        tableId: t.id,
        guestCount: Math.max(1, Math.floor(d.guests) || 1),
      });
      state.move = null;
      deps.toast("ok", `Sıra No: ${d.entry.queue_no} masaya taşındı.`);
      void deps.goto(`/pos/${bill.local_id}`);
    } catch (err) {
      deps.toast("err", `Masaya taşınamadı: ${friendlyError(err)}`);
    } finally {
      d.moving = false;
    }
  }

  function askPaid(o: UnpaidOrder): void {
    if (state.marking !== null) return;
    state.confirmPaid = o;
  }

  async function markPaid(): Promise<void> {
    const o = state.confirmPaid;
    if (!o || state.marking !== null) return;
    state.confirmPaid = null;
    state.marking = o.orderLocalId;
    try {
      await c.markCounterPaid({ orderLocalId: o.orderLocalId });
      deps.toast("ok", `${o.orderRef} ödendi olarak işaretlendi.`);
      await Promise.all([loadUnpaid(), loadQueue()]);
    } catch (err) {
      deps.toast("err", `İşaretlenemedi: ${friendlyError(err)}`);
    } finally {
      state.marking = null;
    }
  }

  return {
    state,
    loadQueue,
    loadUnpaid,
    refresh,
    start,
    setFilter,
    setSearch,
    showMore,
    mainAction,
    setStatus,
    reprint,
    showItems,
    switchPayment,
    openCancel,
    closeCancel,
    confirmCancel,
    openMove,
    closeMove,
    moveTo,
    askPaid,
    markPaid,
  };
}

export type QueueScreen = ReturnType<typeof createQueueScreen>;
