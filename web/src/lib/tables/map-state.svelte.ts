// The table map's screen state: the refresh passes, the polls that pause while the window is hidden, and the
// opening of a new bill. The collaborators come in as parameters so the rules can be tried without a program.

import { friendlyError } from "$lib/commands/errors";
import { startPolls } from "$lib/shell/polls";
import {
  reservationsByTable,
  tileAction,
  type Reservation,
  type TableRow,
  type ZoneFilter,
} from "./map";

export interface TableMapDeps {
  listTables: () => Promise<TableRow[]>;
  upcomingReservations: () => Promise<Reservation[]>;
  openSession: (args: {
    tableId: number;
    guestCount: number;
  }) => Promise<{ local_id: number }>;
  /** The sync store's `syncNow`, which never throws. */
  syncNow: () => Promise<unknown>;
  toast: (type: "ok" | "err", msg: string) => void;
  goto: (path: string) => unknown;
  /** Whether the day store is loaded and holds no open day. */
  dayClosed: () => boolean;
  now?: () => number;
}

export const MAP_POLL_MS = 8_000;
export const CLOCK_MS = 60_000;

export function createTableMap(deps: TableMapDeps) {
  const now = deps.now ?? Date.now;
  const state = $state({
    tables: [] as TableRow[],
    reservations: new Map<number, Reservation>(),
    loading: false,
    loadedOnce: false,
    opening: false,
    now: now(),
    filter: { kind: "all" } as ZoneFilter,
    /** The table chosen for opening, with the guest count typed for it. */
    choosing: null as TableRow | null,
    guests: 2,
  });

  async function refresh(silent: boolean): Promise<void> {
    await deps.syncNow().catch(() => {});
    if (!silent) state.loading = true;
    try {
      const rows = await deps.listTables();
      state.tables = Array.isArray(rows) ? rows : [];
    } catch (err) {
      if (!silent)
        deps.toast("err", `Masalar yüklenemedi: ${friendlyError(err)}`);
    } finally {
      if (!silent) state.loading = false;
      state.loadedOnce = true;
    }
    try {
      const list = await deps.upcomingReservations();
      if (Array.isArray(list)) state.reservations = reservationsByTable(list);
    } catch {
      // The cloud may be out of reach; the old reservations stay.
    }
  }

  function choose(t: TableRow): void {
    const action = tileAction(t, deps.dayClosed());
    switch (action.kind) {
      case "go":
        void deps.goto(action.path);
        return;
      case "elsewhere":
        deps.toast("err", action.message);
        void refresh(true);
        return;
      case "day_closed":
        deps.toast("err", action.message);
        return;
      case "open":
        state.choosing = t;
        state.guests = action.guests;
    }
  }

  function cancelOpening(): void {
    if (state.opening) return;
    state.choosing = null;
  }

  async function confirmOpening(): Promise<void> {
    const t = state.choosing;
    if (!t || state.opening || !(state.guests >= 1)) return;
    state.opening = true;
    try {
      const bill = await deps.openSession({
        tableId: t.id,
        guestCount: Math.floor(state.guests),
      });
      state.choosing = null;
      void deps.goto(`/pos/${bill.local_id}`);
    } catch (err) {
      deps.toast("err", `Masa açılamadı: ${friendlyError(err)}`);
    } finally {
      state.opening = false;
    }
  }

  /** Starts the polls; answers the function that stops them and the visibility listener. */
  function start(): () => void {
    void refresh(false);
    return startPolls([
      { run: () => (state.now = now()), periodMs: CLOCK_MS },
      { run: () => void refresh(true), periodMs: MAP_POLL_MS },
    ]);
  }

  return { state, refresh, choose, cancelOpening, confirmOpening, start };
}

export type TableMap = ReturnType<typeof createTableMap>;
