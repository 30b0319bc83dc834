// The day tests' records, an open day, its report and a shift, and the day screen against fake commands.

import { vi } from "vitest";
import type { Day, DayReport } from "$lib/day/day";
import type { Shift } from "$lib/day/rules";
import type { DayCommands } from "$lib/day/day-deps";
import { DayScreen } from "$lib/day/day-screen.svelte";

export const day = (over: Partial<Day> = {}): Day => ({
  id: 1,
  z_no: 1,
  opened_at: "2026-12-16T07:00:00Z",
  closed_at: null,
  opening_float: 500,
  ...over,
});

export const shift = (over: Partial<Shift>): Shift => ({
  id: 1,
  staff_id: null,
  opened_at: "2026-12-16T09:00:00Z",
  closed_at: null,
  opening_float: 0,
  counted_cash: null,
  over_short: null,
  ...over,
});

export const report: DayReport = {
  day: "2026-12-16",
  order_count: 3,
  total_revenue: 180,
  refund_total: 10,
  net_revenue: 170,
  cash_revenue: 50,
  card_revenue: 130,
  ar_cash_collected: 20,
  tip_cash: 5,
  cash_movements_net: -15.5,
  refund_cash: 10,
  products: [
    { name: "Ayran", qty: 4, revenue: 60 },
    { name: "Adana", qty: 1, revenue: 120 },
  ],
};

export function screenSetup(open: Day | null = day()) {
  let current = open;
  const commands = {
    dayReport: vi.fn(async () => null),
    listTables: vi.fn(async () => []),
    dayList: vi.fn(async () => []),
    fiscalCounts: vi.fn(async () => null),
    shiftCurrent: vi.fn(async () => null),
    printZReport: vi.fn(async () => null),
    dayOpen: vi.fn(async () => null),
    businessSettlement: vi.fn(async () => [
      { business_id: 1, name: "Kafe", color: null, cash_cents: 1000 },
    ]),
    businessVerify: vi.fn(async () => ({ ok: true, message: "" })),
    dayClose: vi.fn(async () => day({ id: 7, z_no: 4, over_short: -20 })),
    writeOffSession: vi.fn(async () => null),
    dayCloseCarry: vi.fn(async () => day({ id: 8, z_no: 5 })),
    dayReopen: vi.fn(async () => null),
    fiscalFlush: vi.fn(async () => null),
  };
  const toasts: [string, string][] = [];
  const settings = { backup_extra_dir: "", last_backup_extra_ok: true };
  const screen = new DayScreen({
    commands: commands as unknown as DayCommands,
    toast: (type, msg) => void toasts.push([type, msg]),
    openDay: () => current,
    loadDay: vi.fn(async () => {}),
    refreshSettings: vi.fn(async () => settings as never),
  });
  return {
    screen,
    closer: screen.closer,
    commands,
    toasts,
    settings,
    /** The day store's open day from now on. */
    setOpen: (d: Day | null) => (current = d),
  };
}
