// What the day screen is given: the commands it calls, the toasts, the day store's open day with its fresh read,
// and the settings' fresh read (the close reads its backup outcome).

import type { pos } from "$lib/commands/api";
import type { PosSettings } from "$lib/commands/types";
import type { Day } from "./day";

export type DayCommands = Pick<
  typeof pos,
  | "dayReport"
  | "listTables"
  | "dayList"
  | "fiscalCounts"
  | "shiftCurrent"
  | "printZReport"
  | "dayOpen"
  | "businessSettlement"
  | "businessVerify"
  | "dayClose"
  | "writeOffSession"
  | "dayCloseCarry"
  | "dayReopen"
  | "fiscalFlush"
>;

export interface DayDeps {
  commands: DayCommands;
  toast: (type: "ok" | "err", msg: string) => void;
  /** The open business day as the day store holds it. */
  openDay: () => Day | null;
  /** Reads the open day again from the program. */
  loadDay: () => Promise<unknown>;
  refreshSettings: () => Promise<PosSettings | null>;
}
