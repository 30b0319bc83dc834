// What the bill's actions are given: the commands they call, the bill screen they act on, the toasts and the way
// back to the map.

import type { Staff } from "$lib/commands/types";
import type { FixMethod, InterimAccount } from "./actions";
import type { SessionView } from "./bill";
import type { BillScreen } from "./bill-state.svelte";

export interface SessionPaymentStatus {
  total: number;
  prepaid: number;
  online_paid: number;
  remaining: number;
  closed: boolean;
}

/** The commands the actions call, named as in the command layer. */
export interface BillActionCommands {
  setSessionNote(a: {
    sessionId: number;
    note: string | null;
    remindAt: string | null;
  }): Promise<SessionView>;
  updateSessionGuests(a: {
    sessionId: number;
    guestCount: number;
  }): Promise<SessionView>;
  assignSessionWaiter(a: {
    sessionId: number;
    staffId: number | null;
  }): Promise<SessionView>;
  staffList(a: { includeInactive: boolean }): Promise<Staff[]>;
  transferSession(a: {
    sessionId: number;
    targetTableId: number;
  }): Promise<SessionView>;
  mergeSessions(a: {
    sourceSessionId: number;
    targetSessionId: number;
  }): Promise<SessionView>;
  unmergeSession(a: { mergedSessionId: number }): Promise<unknown>;
  sessionPaymentStatus(a: { sessionId: number }): Promise<SessionPaymentStatus>;
  arListAccounts(): Promise<InterimAccount[]>;
  checkDuplicateCharge(a: {
    sessionId: number;
    method: string;
    amount: number;
    windowSec: null;
  }): Promise<boolean>;
  addSessionPayment(a: {
    sessionId: number;
    method: string;
    amount: number;
    mealCardProvider: string | null;
    txnRef: null;
    slipNo: string | null;
    last4: null;
    idemUid: string;
  }): Promise<SessionPaymentStatus>;
  addSessionPaymentAccount(a: {
    sessionId: number;
    amount: number;
    accountId: number;
    note: null;
    approverPin: string | null;
  }): Promise<SessionPaymentStatus>;
  writeOffSession(a: {
    sessionId: number;
    reason: string;
    approverPin: string | null;
  }): Promise<SessionView>;
  changeSessionPayment(a: {
    sessionId: number;
    newMethod: FixMethod;
    mealCardProvider: string | null;
    approverPin: null;
  }): Promise<SessionView>;
}

type Screen = Pick<
  BillScreen,
  | "bill"
  | "sessionId"
  | "tables"
  | "busy"
  | "run"
  | "reload"
  | "loadTables"
  | "billClosed"
>;

export interface BillActionDeps {
  commands: BillActionCommands;
  screen: Screen;
  toast: (
    type: "ok" | "err",
    msg: string,
    options?: { sticky?: boolean },
  ) => void;
  /** Back to the table map. */
  leave: () => void;
}
