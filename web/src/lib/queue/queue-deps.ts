// What the queue screen is given: the commands it calls, named as in the command layer, and the frame's services
// (toasts, navigation, the settings and their overdue alert, the void rights, the open day, the clock).

import type { PosSettings } from "$lib/commands/types";
import type { Menu } from "$lib/order-entry/menu";
import type { TableRow } from "$lib/tables/map";
import type { OrderDetail, QueueEntry, UnpaidOrder } from "./queue";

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
