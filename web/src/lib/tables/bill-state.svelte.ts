// The table bill screen's state and actions: loading a bill, the unsent cart with its local draft and undo, the
// campaign preview, the duplicate warning, sending to the kitchen, voids, line edits and moves, ticket copies and
// the poll. The command layer and the stores come in as parameters, so every rule runs against fakes in tests.

import type { CartLine } from "$lib/basket";
import {
  friendlyError,
  isPrintFailedSaved,
  needsApproval,
} from "$lib/commands/errors";
import type { SendOrderInput, Staff } from "$lib/commands/types";
import { createIdempotencyKey } from "$lib/idempotency";
import {
  addToCart,
  changeQty as changedQty,
  keypadQty,
  removeLine,
  setNote,
  toggleCourse,
  toggleServiceType,
  type CartChange,
} from "$lib/order-entry/lines";
import { EMPTY_MENU, type Menu } from "$lib/order-entry/menu";
import { UndoList } from "$lib/order-entry/undo.svelte";
import {
  amendDoneText,
  cartQty,
  dupeKey,
  dupeMessage,
  isVoid,
  sendLines,
  type BundleUsage,
  type SessionView,
} from "./bill";
import type { TableRow } from "./map";
import type { BillDeps } from "./bill-deps";

export type { Menu };

export const emptyMenu = (): Menu => structuredClone(EMPTY_MENU);

export const BILL_POLL_MS = 7_000;
export const QUOTE_DELAY_MS = 150;

type Busy =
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

/** After a send that stored the order but could not print it. */
export interface ReprintWarning {
  /** The stored order, when the reload shows which one it is. */
  orderId: number | null;
}

const documentVisible = () =>
  typeof document === "undefined" || document.visibilityState !== "hidden";

export function createBillScreen(deps: BillDeps) {
  const c = deps.commands;
  const visible = deps.visible ?? documentVisible;
  const requestKey = createIdempotencyKey();

  const state = $state({
    sessionId: null as number | null,
    bill: null as SessionView | null,
    menu: emptyMenu(),
    cart: [] as CartLine[],
    activeCategory: null as number | null,
    quote: null as { campaign_name: string; discount_cents: number } | null,
    bundleUsage: [] as BundleUsage[],
    staff: [] as Staff[],
    tables: [] as TableRow[],
    tablesLoading: false,
    loading: false,
    loadError: null as string | null,
    busy: {} as Partial<Record<Busy, boolean>>,
    voidDialog: null as VoidDialog | null,
    lineDialog: null as LineDialog | null,
    paymentOpen: false,
    leaving: false,
    reprintWarning: null as ReprintWarning | null,
  });

  const undo = new UndoList();
  const warned = new Set<string>();
  let quoteTimer: ReturnType<typeof setTimeout> | null = null;
  let quoteSeq = 0;
  // Every load and reload belongs to one session id; answers for an earlier one are dropped.
  let generation = 0;

  const isBusy = () => Object.values(state.busy).some(Boolean);

  async function run<T>(
    flag: Busy,
    body: () => Promise<T>,
  ): Promise<T | undefined> {
    if (state.busy[flag]) return undefined;
    state.busy[flag] = true;
    try {
      return await body();
    } finally {
      state.busy[flag] = false;
    }
  }

  function cartChanged(): void {
    const id = state.sessionId;
    if (id !== null) deps.drafts.save(id, state.cart);
    // A changed cart is another order: it must not reuse the key of an earlier attempt.
    requestKey.done();
    deps.coupon.checkStale(sendLines(state.cart));
    scheduleQuote();
  }

  function scheduleQuote(): void {
    if (quoteTimer) clearTimeout(quoteTimer);
    quoteTimer = null;
    const seq = ++quoteSeq;
    if (state.cart.length === 0 || deps.coupon.applied) {
      state.quote = null;
      return;
    }
    const items = sendLines(state.cart);
    quoteTimer = setTimeout(async () => {
      quoteTimer = null;
      try {
        const quote = await c.campaignQuote({ items });
        if (seq === quoteSeq) state.quote = quote ?? null;
      } catch {
        if (seq === quoteSeq) state.quote = null;
      }
    }, QUOTE_DELAY_MS);
  }

  function setCart(lines: CartLine[]): void {
    state.cart = lines;
    cartChanged();
  }

  async function reload(): Promise<void> {
    const id = state.sessionId;
    if (id === null) return;
    const gen = generation;
    const bill = await c.getSession({ sessionId: id });
    if (gen !== generation) return;
    state.bill = bill;
    let usage: BundleUsage[] = [];
    try {
      const rows = await c.bundleConsumption({ sessionId: id });
      usage = Array.isArray(rows) ? rows : [];
    } catch {
      usage = [];
    }
    if (gen === generation) state.bundleUsage = usage;
  }

  async function open(sessionId: number | null): Promise<void> {
    generation++;
    const gen = generation;
    if (quoteTimer) clearTimeout(quoteTimer);
    quoteTimer = null;
    quoteSeq++;
    undo.clear();
    requestKey.done();
    state.sessionId = sessionId;
    state.bill = null;
    state.bundleUsage = [];
    state.loadError = null;
    state.activeCategory = null;
    state.quote = null;
    state.voidDialog = null;
    state.lineDialog = null;
    state.reprintWarning = null;
    state.leaving = false;
    deps.coupon.reset();
    if (sessionId === null) {
      state.cart = [];
      return;
    }
    state.cart = deps.drafts.load(sessionId);
    state.loading = true;
    try {
      const [bill, menu] = await Promise.all([
        c.getSession({ sessionId }),
        c.getMenu(),
      ]);
      if (gen !== generation) return;
      state.bill = bill;
      state.menu = menu ?? emptyMenu();
    } catch (err) {
      if (gen === generation) state.loadError = friendlyError(err);
    } finally {
      if (gen === generation) state.loading = false;
    }
    if (gen !== generation) return;
    if (state.staff.length === 0) {
      try {
        const list = await c.staffList({ includeInactive: false });
        if (Array.isArray(list)) state.staff = list;
      } catch {
        // The waiter's name is only a courtesy.
      }
    }
    void deps.loadDay();
    if (state.cart.length > 0) scheduleQuote();
  }

  async function warnIfDuplicate(name: string): Promise<void> {
    const bill = state.bill;
    if (!bill) return;
    const key = dupeKey(bill.table_id, name);
    if (warned.has(key)) return;
    try {
      const hit = await c.remoteItemDupeCheck({
        tableId: bill.table_id,
        itemName: name,
        withinSecs: null,
      });
      if (hit && !warned.has(key)) {
        warned.add(key);
        deps.toast("err", dupeMessage(hit));
      }
    } catch {
      // A warning that cannot be checked is not shown.
    }
  }

  function add(line: CartLine): void {
    setCart(addToCart(state.cart, line).lines);
    void warnIfDuplicate(line.name);
  }

  function apply(change: CartChange): void {
    if (change.undoLabel) undo.record(state.cart, change.undoLabel);
    setCart(change.lines);
  }

  function changeQty(tempId: string, qty: number): void {
    const line = state.cart.find((l) => l.temp_id === tempId);
    const next = keypadQty(qty);
    if (!line || line.qty === next) return;
    apply(changedQty(state.cart, tempId, next));
  }

  const remove = (tempId: string) => apply(removeLine(state.cart, tempId));

  function undoLast(): void {
    const lines = undo.undo();
    if (lines) setCart(lines);
  }

  const note = (tempId: string, text: string | null) =>
    setCart(setNote(state.cart, tempId, text === "" ? null : text));
  const course = (tempId: string) => setCart(toggleCourse(state.cart, tempId));
  const serviceType = (tempId: string) =>
    setCart(toggleServiceType(state.cart, tempId));

  function finishSend(): void {
    const id = state.sessionId;
    state.cart = [];
    requestKey.done();
    undo.clear();
    if (id !== null) deps.drafts.clear(id);
    deps.coupon.reset();
    state.quote = null;
  }

  async function send(): Promise<void> {
    if (
      state.cart.length === 0 ||
      state.busy.sending ||
      state.sessionId === null
    )
      return;
    if (deps.dayClosed()) {
      deps.toast("err", "Gün kapalı — sipariş göndermek için önce günü açın.");
      return;
    }
    const sessionId = state.sessionId;
    await run("sending", async () => {
      const input: SendOrderInput = {
        session_id: sessionId,
        items: sendLines(state.cart),
        customer_note: null,
        coupon: deps.coupon.applied ?? null,
      };
      // Kept across retries of the same cart, so an unclear failure never writes the order twice.
      const clientRequestId = requestKey.for(input);
      const before = new Set((state.bill?.orders ?? []).map((o) => o.local_id));
      try {
        const order = await c.sendOrder({ input, clientRequestId });
        finishSend();
        deps.toast(
          "ok",
          `Sipariş mutfağa gönderildi · ${order?.local_order_ref ?? ""}`,
        );
        await reload().catch(() => {});
      } catch (err) {
        const message = `Gönderilemedi: ${friendlyError(err)}`;
        if (!isPrintFailedSaved(err)) {
          deps.toast("err", message);
          return;
        }
        // The order is stored: what is left to do is printing it, never sending it again.
        finishSend();
        deps.toast("err", message, { sticky: true });
        await reload().catch(() => {});
        const added = (state.bill?.orders ?? []).filter(
          (o) => !before.has(o.local_id) && !isVoid(o),
        );
        state.reprintWarning = {
          orderId: added.length === 1 ? added[0].local_id : null,
        };
      }
    });
  }

  async function reprint(orderId: number): Promise<void> {
    await run("reprinting", async () => {
      try {
        await c.reprintMasaTicket({ orderId });
        deps.toast("ok", "Fiş tekrar basıldı (SURET).");
        if (state.reprintWarning?.orderId === orderId)
          state.reprintWarning = null;
      } catch (err) {
        deps.toast("err", `Fiş basılamadı: ${friendlyError(err)}`);
      }
    });
  }

  /** The bill slip, printed while the bill stays open; its print time is renewed. */
  async function printBill(): Promise<void> {
    const bill = state.bill;
    if (!bill) return;
    await run("billPrint", async () => {
      try {
        state.bill = await c.printBillPreview({ sessionId: bill.local_id });
        deps.toast("ok", `Masa ${bill.table_no} hesap fişi basıldı.`);
      } catch (err) {
        deps.toast("err", `Hesap fişi basılamadı: ${friendlyError(err)}`);
      }
    });
  }

  function askClose(): void {
    if (state.cart.length > 0) return;
    if (deps.dayClosed()) {
      deps.toast("err", "Gün kapalı — hesabı kapatmak için önce günü açın.");
      return;
    }
    state.paymentOpen = true;
  }

  /** The payment dialog closed the bill: the draft goes and the caller returns to the map. */
  function billClosed(): void {
    state.paymentOpen = false;
    if (state.sessionId !== null) deps.drafts.clear(state.sessionId);
    state.cart = [];
  }

  /** True when the screen may leave at once; otherwise the question is shown. */
  function askLeave(): boolean {
    if (state.cart.length === 0) return true;
    state.leaving = true;
    return false;
  }

  function leaveDiscarding(): void {
    state.leaving = false;
    if (state.sessionId !== null) deps.drafts.clear(state.sessionId);
    state.cart = [];
    undo.clear();
    requestKey.done();
  }

  function openVoid(order: {
    local_id: number;
    local_order_ref: string;
  }): void {
    state.voidDialog = {
      order,
      reason: "musteri_vazgecti",
      pin: "",
      showPin: false,
    };
  }

  async function confirmVoid(): Promise<void> {
    const d = state.voidDialog;
    if (!d) return;
    await run("voiding", async () => {
      const pin = d.pin.trim();
      try {
        const bill = await c.voidOrder({
          orderId: d.order.local_id,
          reason: d.reason,
          approverPin: pin === "" ? null : pin,
        });
        state.bill = bill;
        deps.toast("ok", "Sipariş iptal edildi");
        state.voidDialog = null;
      } catch (err) {
        if (needsApproval(err) && state.voidDialog)
          state.voidDialog.showPin = true;
        deps.toast("err", `İptal edilemedi: ${friendlyError(err)}`);
      }
    });
  }

  /** The table list of the transfer, merge and line-move targets; on failure the old list stays. */
  async function loadTables(): Promise<void> {
    state.tablesLoading = true;
    try {
      const rows = await c.listTables();
      if (Array.isArray(rows)) state.tables = rows;
    } catch (err) {
      deps.toast("err", `Masalar yüklenemedi: ${friendlyError(err)}`);
    } finally {
      state.tablesLoading = false;
    }
  }

  async function openLine(
    order: { local_id: number; local_order_ref: string },
    line: LineDialog["line"],
  ): Promise<void> {
    state.lineDialog = {
      orderId: order.local_id,
      orderRef: order.local_order_ref,
      line,
      tab: "amend",
      newQty: Math.max(0, line.qty - 1),
      reason: "musteri_vazgecti",
      target: null,
    };
    if (state.tables.length === 0) await loadTables();
  }

  async function confirmAmend(): Promise<void> {
    const d = state.lineDialog;
    if (!d || !(d.newQty < d.line.qty)) return;
    await run("lineEditing", async () => {
      try {
        await c.amendOrderItem({
          orderId: d.orderId,
          itemId: d.line.local_id,
          newQty: d.newQty,
          reason: d.reason,
        });
        await reload().catch(() => {});
        deps.toast("ok", amendDoneText(d.newQty));
        state.lineDialog = null;
      } catch (err) {
        deps.toast("err", `Düzeltilemedi: ${friendlyError(err)}`);
      }
    });
  }

  async function confirmMove(): Promise<void> {
    const d = state.lineDialog;
    if (!d || d.target === null) return;
    const target = d.target;
    await run("lineEditing", async () => {
      try {
        await c.moveOrderItems({
          fromOrderId: d.orderId,
          itemIds: [d.line.local_id],
          targetSessionId: target,
        });
        await Promise.all([reload().catch(() => {}), loadTables()]);
        deps.toast("ok", "Kalem taşındı");
        state.lineDialog = null;
      } catch (err) {
        deps.toast("err", `Taşınamadı: ${friendlyError(err)}`);
      }
    });
  }

  async function tick(): Promise<void> {
    if (!visible() || state.bill?.status === "closed" || isBusy()) return;
    if (state.sessionId === null) return;
    try {
      await deps.syncNow();
      // An action may have started while the sync ran; its result must not be overwritten.
      if (isBusy()) return;
      await reload();
    } catch {
      // A poll never shows anything.
    }
  }

  /** Starts the 7-second poll; answers the function that stops it. */
  function startPolling(): () => void {
    const timer = setInterval(() => void tick(), BILL_POLL_MS);
    return () => clearInterval(timer);
  }

  function dispose(): void {
    if (quoteTimer) clearTimeout(quoteTimer);
    quoteTimer = null;
    undo.clear();
  }

  return {
    state,
    /** The undo bar's text: the newest entry's label. */
    undoLabel: () => undo.latest?.label ?? null,
    open,
    reload,
    add,
    changeQty,
    remove,
    note,
    course,
    serviceType,
    undo: undoLast,
    send,
    reprint,
    printBill,
    askClose,
    billClosed,
    askLeave,
    leaveDiscarding,
    openVoid,
    confirmVoid,
    openLine,
    confirmAmend,
    confirmMove,
    loadTables,
    tick,
    startPolling,
    dispose,
    isBusy,
    /** Flags of the bill actions hosted with this screen; a running one pauses the poll. */
    setBusy(flag: Busy, on: boolean) {
      state.busy[flag] = on;
    },
    cartQty: () => cartQty(state.cart),
  };
}

export type BillScreen = ReturnType<typeof createBillScreen>;
