// What the bill's payment is given: the commands it calls and the frame's services, and the records it reads.

import type { Account, AccountCommands } from "./accounts.svelte";
import type { IntentCommands } from "./card-intent";
import type { PosSettings, SplitPart } from "$lib/commands/types";
import type { SessionView } from "$lib/tables/bill";
import type { LiveItem } from "./bill";
import type { PaymentIntent } from "./intent";

export type BillAccount = Account;

export type PaidSession = Pick<
  SessionView,
  "local_id" | "table_no" | "table_label" | "subtotal" | "remote_total"
> & {
  online_paid?: number | null;
  payment_lock?: boolean | null;
  orders: {
    status: string;
    items: (LiveItem & { status: string })[];
  }[];
};

/** The commands the dialog calls, named as in the command layer. */
export interface BillPaymentCommands extends IntentCommands, AccountCommands {
  arWouldExceedLimit(a: {
    accountId: number;
    charge: number;
  }): Promise<boolean>;
  sessionPaymentStatus(a: { sessionId: number }): Promise<{ prepaid?: number }>;
  setSessionTip(a: { sessionId: number; tip: number }): Promise<unknown>;
  closeSession(a: {
    sessionId: number;
    serviceCharge: number;
    paymentMethod: string;
    mealCardProvider: string | null;
    accountId: number | null;
    force: boolean;
    approverPin: string | null;
  }): Promise<unknown>;
  closeSessionSplit(a: {
    sessionId: number;
    serviceCharge: number;
    splits: SplitPart[];
    force: boolean;
    approverPin: string | null;
  }): Promise<unknown>;
  openDrawer(): Promise<unknown>;
  paymentIntentActive(a: {
    scope: "session";
    sessionLocalId: number;
  }): Promise<PaymentIntent | null>;
  paymentIntentOpenSession(a: {
    sessionLocalId: number;
    cardTotal: number;
  }): Promise<PaymentIntent>;
}

export interface BillPaymentDeps {
  commands: BillPaymentCommands;
  settings: () => Partial<PosSettings> | null;
  refreshSettings: () => Promise<unknown>;
  /** The device sells for several businesses: card charges go per business. */
  isMulti: () => boolean;
  toast: (
    type: "ok" | "err",
    msg: string,
    options?: { sticky?: boolean },
  ) => void;
  onclosed: (result: unknown) => void;
  log?: (msg: string, err: unknown) => void;
}
