// What the table bill screen is given: the commands it calls, the coupon entry, and the frame's services (toasts,
// the day, the sync pass, the carts' local drafts, whether the page is seen).

import type { CartLine } from "$lib/basket";
import type {
  AppliedCoupon,
  NewOrderItemInput,
  SendOrderInput,
  Staff,
} from "$lib/commands/types";
import type { Menu } from "$lib/order-entry/menu";
import type { BundleUsage, DupeHit, SessionView } from "./bill";
import type { TableRow } from "./map";

/** The commands the screen calls, named as in the command layer. */
export interface BillCommands {
  getSession(a: { sessionId: number }): Promise<SessionView>;
  getMenu(): Promise<Menu>;
  bundleConsumption(a: { sessionId: number }): Promise<BundleUsage[]>;
  staffList(a: { includeInactive: boolean }): Promise<Staff[]>;
  sendOrder(a: {
    input: SendOrderInput;
    clientRequestId: string;
  }): Promise<{ local_order_ref: string }>;
  campaignQuote(a: { items: NewOrderItemInput[] }): Promise<{
    campaign_name: string;
    discount_cents: number;
  } | null>;
  remoteItemDupeCheck(a: {
    tableId: number;
    itemName: string;
    withinSecs: null;
  }): Promise<DupeHit | null>;
  voidOrder(a: {
    orderId: number;
    reason: string;
    approverPin: string | null;
  }): Promise<SessionView>;
  amendOrderItem(a: {
    orderId: number;
    itemId: number;
    newQty: number;
    reason: string;
  }): Promise<unknown>;
  moveOrderItems(a: {
    fromOrderId: number;
    itemIds: number[];
    targetSessionId: number;
  }): Promise<unknown>;
  listTables(): Promise<TableRow[]>;
  reprintMasaTicket(a: { orderId: number }): Promise<unknown>;
  printBillPreview(a: { sessionId: number }): Promise<SessionView>;
}

export interface Coupon {
  applied: AppliedCoupon | null;
  checkStale(lines: NewOrderItemInput[]): void;
  reset(): void;
}

export interface BillDeps {
  commands: BillCommands;
  coupon: Coupon;
  toast: (
    type: "ok" | "err",
    msg: string,
    options?: { sticky?: boolean },
  ) => void;
  /** Day store loaded and no open day. */
  dayClosed: () => boolean;
  loadDay: () => unknown;
  /** The sync store's `syncNow`: copies the state and never throws. */
  syncNow: () => Promise<unknown>;
  drafts: {
    load: (sessionId: number) => CartLine[];
    save: (sessionId: number, lines: readonly CartLine[]) => void;
    clear: (sessionId: number) => void;
  };
  visible?: () => boolean;
}
