// The bill screen's commands through the typed command layer, so every argument key is checked against it.

import { pos } from "$lib/commands/api";
import type { Staff } from "$lib/commands/types";
import type { BundleUsage, DupeHit, SessionView } from "./bill";
import type { BillCommands, Menu } from "./bill-state.svelte";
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
