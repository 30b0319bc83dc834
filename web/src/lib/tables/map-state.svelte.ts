// The table map's screen state: the refresh passes, the polls that pause while the window is hidden, and the
// opening of a new bill. The collaborators come in through the constructor so the rules can be tried without a program.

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

export class TableMap {
  tables = $state<TableRow[]>([]);
  reservations = $state(new Map<number, Reservation>());
  loading = $state(false);
  loadedOnce = $state(false);
  opening = $state(false);
  now = $state(0);
  filter = $state<ZoneFilter>({ kind: "all" });
  /** The table chosen for opening, with the guest count typed for it. */
  choosing = $state<TableRow | null>(null);
  guests = $state(2);

  #deps: TableMapDeps;
  #clock: () => number;

  constructor(deps: TableMapDeps) {
    this.#deps = deps;
    this.#clock = deps.now ?? Date.now;
    this.now = this.#clock();
  }

  async refresh(silent: boolean): Promise<void> {
    const deps = this.#deps;
    await deps.syncNow().catch(() => {});
    if (!silent) this.loading = true;
    try {
      const rows = await deps.listTables();
      this.tables = Array.isArray(rows) ? rows : [];
    } catch (err) {
      if (!silent)
        deps.toast("err", `Masalar yüklenemedi: ${friendlyError(err)}`);
    } finally {
      if (!silent) this.loading = false;
      this.loadedOnce = true;
    }
    try {
      const list = await deps.upcomingReservations();
      if (Array.isArray(list)) this.reservations = reservationsByTable(list);
    } catch {
      // The cloud may be out of reach; the old reservations stay.
    }
  }

  choose(t: TableRow): void {
    const deps = this.#deps;
    const action = tileAction(t, deps.dayClosed());
    switch (action.kind) {
      case "go":
        void deps.goto(action.path);
        return;
      case "elsewhere":
        deps.toast("err", action.message);
        void this.refresh(true);
        return;
      case "day_closed":
        deps.toast("err", action.message);
        return;
      case "open":
        this.choosing = t;
        this.guests = action.guests;
    }
  }

  cancelOpening(): void {
    if (this.opening) return;
    this.choosing = null;
  }

  async confirmOpening(): Promise<void> {
    const t = this.choosing;
    if (!t || this.opening || !(this.guests >= 1)) return;
    this.opening = true;
    try {
      const bill = await this.#deps.openSession({
        tableId: t.id,
        guestCount: Math.floor(this.guests),
      });
      this.choosing = null;
      void this.#deps.goto(`/pos/${bill.local_id}`);
    } catch (err) {
      this.#deps.toast("err", `Masa açılamadı: ${friendlyError(err)}`);
    } finally {
      this.opening = false;
    }
  }

  /** Starts the polls; answers the function that stops them and the visibility listener. */
  start(): () => void {
    void this.refresh(false);
    return startPolls([
      { run: () => (this.now = this.#clock()), periodMs: CLOCK_MS },
      { run: () => void this.refresh(true), periodMs: MAP_POLL_MS },
    ]);
  }
}
