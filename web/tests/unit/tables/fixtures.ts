// The table bill's fakes shared by its unit tests: a bill engine in memory for the screen, and a screen with the
// bill actions' commands for the actions and the interim payment.
import { vi } from "vitest";
import type { CartLine } from "$lib/basket";
import type { BillOrder, SessionView } from "$lib/tables/bill";
import { BillActions } from "$lib/tables/bill-actions.svelte";
import type {
  BillActionCommands,
  SessionPaymentStatus,
} from "$lib/tables/bill-action-deps";
import type { BillCommands, BillDeps, Coupon } from "$lib/tables/bill-deps";
import { BillScreen } from "$lib/tables/bill-state.svelte";
import { InterimPayment } from "$lib/tables/interim-payment.svelte";
import { bill, table } from "../fixtures";

export const order = (
  local_id: number,
  over: Partial<BillOrder> = {},
): BillOrder => ({
  local_id,
  local_order_ref: `M-${local_id}`,
  status: "open",
  created_at: "2026-03-01T10:00:00Z",
  items: [
    {
      local_id: local_id * 10,
      qty: 2,
      name_snapshot: "Köfte",
      line_total: 240,
      status: "open",
    },
  ],
  ...over,
});

/** A bill engine in memory: sends are stored by request id, as the order engine does. */
function fakeProgram() {
  const orders: BillOrder[] = [];
  const byRequest = new Map<string, BillOrder>();
  let printerDown = false;
  let failure = "";
  const commands = {
    getSession: vi.fn(async () => bill({ orders: [...orders] })),
    getMenu: vi.fn(async () => ({
      categories: [],
      items: [],
      synced_at: null,
    })),
    bundleConsumption: vi.fn(async () => []),
    staffList: vi.fn(async () => [{ id: 3, name: "Ali", role: "kasiyer" }]),
    sendOrder: vi.fn(
      async ({ clientRequestId }: { clientRequestId: string }) => {
        let o = byRequest.get(clientRequestId);
        if (!o) {
          o = order(orders.length + 1);
          orders.push(o);
          byRequest.set(clientRequestId, o);
        }
        if (printerDown)
          throw (
            failure ||
            "POS_ERR:PRINT_FAILED_ORDER_SAVED:Siparis kaydedildi ancak yazici hatasi: baglanti reddedildi"
          );
        return o;
      },
    ),
    campaignQuote: vi.fn(async () => null),
    remoteItemDupeCheck: vi.fn(async () => null),
    voidOrder: vi.fn(async () => bill()),
    amendOrderItem: vi.fn(async () => null),
    moveOrderItems: vi.fn(async () => null),
    listTables: vi.fn(async () => []),
    reprintMasaTicket: vi.fn(async () => null),
    printBillPreview: vi.fn(async () =>
      bill({ bill_printed_at: "2026-03-01T12:00:00Z" }),
    ),
  } satisfies BillCommands;
  return {
    commands,
    orders,
    printer(down: boolean) {
      printerDown = down;
    },
    failure(text: string) {
      failure = text;
    },
  };
}

export function screenSetup(over: Partial<BillDeps> = {}) {
  const program = fakeProgram();
  const toasts: { type: string; msg: string; sticky: boolean }[] = [];
  const drafts = new Map<number, CartLine[]>();
  const coupon: Coupon = {
    applied: null,
    checkStale: vi.fn(),
    reset: vi.fn(),
  };
  let dayClosed = false;
  let visible = true;
  const deps: BillDeps = {
    commands: program.commands,
    coupon,
    toast: (type, msg, o) =>
      toasts.push({ type, msg, sticky: o?.sticky ?? false }),
    dayClosed: () => dayClosed,
    loadDay: vi.fn(),
    syncNow: vi.fn(async () => true),
    drafts: {
      load: (id) => structuredClone(drafts.get(id) ?? []),
      save: (id, lines) =>
        lines.length
          ? drafts.set(id, structuredClone([...lines]))
          : drafts.delete(id),
      clear: (id) => drafts.delete(id),
    },
    visible: () => visible,
    ...over,
  };
  const screen = new BillScreen(deps);
  return {
    screen,
    program,
    toasts,
    drafts,
    coupon,
    deps,
    closeDay: () => (dayClosed = true),
    hide: (h: boolean) => (visible = !h),
  };
}

export const status = (over: Partial<SessionPaymentStatus> = {}) => ({
  total: 200,
  prepaid: 80,
  online_paid: 0,
  remaining: 120,
  closed: false,
  ...over,
});

export function actionSetup(start: Partial<SessionView> = {}) {
  let current = bill(start);
  const screenCommands = {
    getSession: vi.fn(async () => current),
    getMenu: vi.fn(async () => ({
      categories: [],
      items: [],
      synced_at: null,
    })),
    bundleConsumption: vi.fn(async () => []),
    staffList: vi.fn(async () => []),
    sendOrder: vi.fn(async () => ({ local_order_ref: "M-1" })),
    campaignQuote: vi.fn(async () => null),
    remoteItemDupeCheck: vi.fn(async () => null),
    voidOrder: vi.fn(async () => current),
    amendOrderItem: vi.fn(async () => null),
    moveOrderItems: vi.fn(async () => null),
    listTables: vi.fn(async () => [table()]),
    reprintMasaTicket: vi.fn(async () => null),
    printBillPreview: vi.fn(async () => current),
  } satisfies BillCommands;
  const withBill = (over: Partial<SessionView>) => async () =>
    (current = { ...current, ...over });
  const commands = {
    setSessionNote: vi.fn(
      async (a: { note: string | null; remindAt: string | null }) =>
        (current = { ...current, note: a.note, note_remind_at: a.remindAt }),
    ),
    updateSessionGuests: vi.fn(
      async (a: { guestCount: number }) =>
        (current = { ...current, guest_count: a.guestCount }),
    ),
    assignSessionWaiter: vi.fn(
      async (a: { staffId: number | null }) =>
        (current = { ...current, waiter_staff_id: a.staffId }),
    ),
    staffList: vi.fn(async () => [{ id: 3, name: "Ali", role: "kasiyer" }]),
    transferSession: vi.fn(withBill({ table_id: 8, table_no: "8" })),
    mergeSessions: vi.fn(withBill({ guest_count: 4 })),
    unmergeSession: vi.fn(async () => null),
    sessionPaymentStatus: vi.fn(async () => status()),
    arListAccounts: vi.fn(async () => [
      { local_id: 4, name: "Ayşe", phone: null, balance: 0 },
    ]),
    checkDuplicateCharge: vi.fn(async () => false),
    addSessionPayment: vi.fn(async () => status({ remaining: 20 })),
    addSessionPaymentAccount: vi.fn(async () => status({ remaining: 20 })),
    writeOffSession: vi.fn(withBill({ status: "written_off" })),
    changeSessionPayment: vi.fn(withBill({})),
  } satisfies BillActionCommands;
  const toasts: { type: string; msg: string; sticky: boolean }[] = [];
  const toast = (type: "ok" | "err", msg: string, o?: { sticky?: boolean }) =>
    toasts.push({ type, msg, sticky: o?.sticky ?? false });
  const drafts = { load: () => [], save: vi.fn(), clear: vi.fn() };
  const screen = new BillScreen({
    commands: screenCommands,
    coupon: { applied: null, checkStale: vi.fn(), reset: vi.fn() },
    toast,
    dayClosed: () => false,
    loadDay: vi.fn(),
    syncNow: vi.fn(async () => true),
    drafts,
    visible: () => true,
  });
  const leave = vi.fn();
  const actions = new BillActions({ commands, screen, toast, leave });
  const payment = new InterimPayment({ commands, screen, toast, leave });
  const opened = screen.open(10);
  return {
    screen,
    screenCommands,
    actions,
    payment,
    commands,
    toasts,
    leave,
    drafts,
    opened,
  };
}

export const last = (t: { toasts: { msg: string }[] }) => t.toasts.at(-1)?.msg;
