// The day screen's fields at their start, and the records of its fiscal card and its close confirmation.

import type { TableRow } from "$lib/tables/map";
import { DENOMINATIONS, type Day, type DayReport } from "./day";

export interface FiscalCounts {
  mode: string;
  pending: number;
  exported: number;
  skipped: number;
}

export interface SettlementRow {
  business_id: number;
  name: string;
  color: string | null;
  cash_cents: number;
}

export interface Verdict {
  ok: boolean;
  message: string;
}

/** Every field of the day screen as it starts: nothing loaded, nothing counted, no dialog open. */
export function initialDayFields() {
  return {
    report: null as DayReport | null,
    loading: true,
    closedDays: [] as Day[],
    viewed: null as Day | null,
    openTables: [] as TableRow[],
    fiscal: null as FiscalCounts | null,
    flushing: false,
    shiftOpen: false,
    /** Counts up on every full reload; the other cards of the page reload when it changes. */
    reloads: 0,

    openingFloat: 0,
    opening: false,

    countedCash: 0,
    countedCard: 0,
    countedMealCard: 0,
    note: "",
    closing: false,
    confirmOpen: false,
    varianceReason: "",
    approverPin: "",
    settlement: [] as SettlementRow[],
    verdict: null as Verdict | null,
    settlementSeen: false,

    denominationMode: false,
    counts: DENOMINATIONS.map(() => null) as (number | null)[],

    writeOffTarget: null as { sessionId: number; tableNo: string } | null,
    writeOffReason: "",
    writeOffPin: "",
    writingOff: false,

    carryOpen: false,
    carryCash: 0 as number | null,
    carryNote: "",
    carryPin: "",
    carryArmed: false,
    carrying: false,

    reopenTarget: null as Day | null,
    reopenReason: "",
    reopenPin: "",
    reopening: false,

    printing: false,
  };
}
