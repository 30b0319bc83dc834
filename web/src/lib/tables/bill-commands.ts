// The bill screen's commands through the typed command layer, so every argument key is checked against it.

import { pos } from "$lib/commands/api";
import type { Staff } from "$lib/commands/types";
import type { BundleUsage, DupeHit, SessionView } from "./bill";
import type { InterimAccount } from "./actions";
import type {
  BillActionCommands,
  SessionPaymentStatus,
} from "./bill-action-deps";
import type { Menu } from "./bill-state.svelte";
import type { BillCommands } from "./bill-deps";
import type { TableRow } from "./map";

export const billCommands: BillCommands = {
  getSession: (a) => pos.getSession<SessionView>(a),
  getMenu: () => pos.getMenu<Menu>(),
  bundleConsumption: (a) => pos.bundleConsumption<BundleUsage[]>(a),
  staffList: (a) => pos.staffList<Staff[]>(a),
  sendOrder: (a) => pos.sendOrder<{ local_order_ref: string }>(a),
  campaignQuote: (a) =>
    pos.campaignQuote<{ campaign_name: string; discount_cents: number } | null>(
      a,
    ),
  remoteItemDupeCheck: (a) => pos.remoteItemDupeCheck<DupeHit | null>(a),
  voidOrder: (a) => pos.voidOrder<SessionView>(a),
  amendOrderItem: (a) => pos.amendOrderItem(a),
  moveOrderItems: (a) => pos.moveOrderItems(a),
  listTables: () => pos.listTables<TableRow[]>(),
  reprintMasaTicket: (a) => pos.reprintMasaTicket(a),
  printBillPreview: (a) => pos.printBillPreview<SessionView>(a),
};

export const billActionCommands: BillActionCommands = {
  setSessionNote: (a) => pos.setSessionNote<SessionView>(a),
  updateSessionGuests: (a) => pos.updateSessionGuests<SessionView>(a),
  assignSessionWaiter: (a) => pos.assignSessionWaiter<SessionView>(a),
  staffList: (a) => pos.staffList<Staff[]>(a),
  transferSession: (a) => pos.transferSession<SessionView>(a),
  mergeSessions: (a) => pos.mergeSessions<SessionView>(a),
  unmergeSession: (a) => pos.unmergeSession(a),
  sessionPaymentStatus: (a) =>
    pos.sessionPaymentStatus<SessionPaymentStatus>(a),
  arListAccounts: () => pos.arListAccounts<InterimAccount[]>(),
  checkDuplicateCharge: (a) => pos.checkDuplicateCharge<boolean>(a),
  addSessionPayment: (a) => pos.addSessionPayment<SessionPaymentStatus>(a),
  addSessionPaymentAccount: (a) =>
    pos.addSessionPaymentAccount<SessionPaymentStatus>(a),
  writeOffSession: (a) => pos.writeOffSession<SessionView>(a),
  changeSessionPayment: (a) => pos.changeSessionPayment<SessionView>(a),
};
