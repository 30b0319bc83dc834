// The kitchen board's state: the refresh from every open bill, the statuses set here ahead of the cloud, the
// station filter, the clock and the chimes. The collaborators come in through the constructor so the rules can be
// tried without a program.

import { friendlyError } from "$lib/commands/errors";
import { startPolls } from "$lib/shell/polls";
import {
  BOARD_POLL_MS,
  CLOCK_MS,
  ChimePace,
  ageMinutes,
  boardOrders,
  clampPage,
  forStation,
  hasNewKey,
  isDone,
  keptOverrides,
  newestFirst,
  oldestFirst,
  reconcileRemote,
  statusOf,
  urgencyOf,
  type BoardOrder,
  type BoardSession,
  type KdsStatus,
} from "./board";
import {
  REMOTE_ACKED_KEY,
  SERVER_ACKED_KEY,
  SERVER_PREPPING_KEY,
  boardSettings,
  readIds,
  readStation,
  serverIdOf,
  writeIds,
  writeStation,
} from "./board-settings";

export interface BoardCommands {
  listTables(): Promise<{ open_session_id: number | null; table_no: string }[]>;
  getSession(a: { sessionId: number }): Promise<BoardSession>;
  kdsPreparedIds(): Promise<{
    prepared_ids: unknown[];
    prepping_ids: unknown[];
  } | null>;
  kdsSetPrepping(a: {
    orderServerId: number;
    currentStatus: string;
  }): Promise<unknown>;
  kdsSetPrepared(a: {
    orderServerId: number;
    prepared: boolean;
  }): Promise<unknown>;
  kdsSetRemotePrepared(a: {
    orderId: number;
    prepared: boolean;
  }): Promise<unknown>;
}

export interface BoardDeps {
  commands: BoardCommands;
  settings: () => Partial<Record<string, unknown>> | null;
  refreshSettings: () => Promise<unknown>;
  chime: (volume: number) => void;
  toast: (type: "ok" | "err", msg: string) => void;
  now?: () => number;
}

const idSet = (list: unknown[] | null | undefined) =>
  new Set(
    (Array.isArray(list) ? list : [])
      .map(serverIdOf)
      .filter((x): x is number => x !== null),
  );

export class KitchenBoard {
  orders = $state<BoardOrder[]>([]);
  loadedOnce = $state(false);
  error = $state<string | null>(null);
  refreshing = $state(false);
  now = $state(0);
  lastRefresh = $state<number | null>(null);
  station = $state(readStation());
  page = $state(1);
  prepared = $state(readIds(SERVER_ACKED_KEY));
  prepping = $state(readIds(SERVER_PREPPING_KEY));
  remotePrepared = $state(readIds(REMOTE_ACKED_KEY));
  serverOverrides = $state(new Map<number, KdsStatus>());
  localOverrides = $state(new Map<number, KdsStatus>());

  // Plain: bookkeeping the screen does not draw.
  #succeeded = new Set<number>();
  #awaiting = new Map<number, boolean>();
  #firstSeen = new Map<string, string>();
  #pace = new ChimePace();
  #previousKeys: Set<string> | null = null;
  #deps: BoardDeps;
  #clock: () => number;

  constructor(deps: BoardDeps) {
    this.#deps = deps;
    this.#clock = deps.now ?? Date.now;
    this.now = this.#clock();
  }

  get settings() {
    return boardSettings(this.#deps.settings());
  }

  get #sources() {
    return {
      serverOverrides: this.serverOverrides,
      localOverrides: this.localOverrides,
      prepared: this.prepared,
      prepping: this.prepping,
    };
  }

  status(o: BoardOrder): KdsStatus {
    return statusOf(o, this.#sources);
  }

  done(o: BoardOrder): boolean {
    return isDone(o, this.#sources, this.remotePrepared);
  }

  #seen(key: string): string {
    let t = this.#firstSeen.get(key);
    if (!t) {
      t = new Date(this.#clock()).toISOString();
      this.#firstSeen.set(key, t);
    }
    return t;
  }

  async refresh(): Promise<void> {
    const c = this.#deps.commands;
    this.refreshing = true;
    try {
      const [tables, answer] = await Promise.all([
        c.listTables(),
        c.kdsPreparedIds().catch(() => null),
      ]);
      if (answer) {
        this.prepared = idSet(answer.prepared_ids);
        this.prepping = idSet(answer.prepping_ids);
        writeIds(SERVER_ACKED_KEY, this.prepared);
        writeIds(SERVER_PREPPING_KEY, this.prepping);
        this.serverOverrides = keptOverrides(
          this.serverOverrides,
          this.#succeeded,
          this.prepared,
          this.prepping,
        );
        for (const id of [...this.#succeeded])
          if (!this.serverOverrides.has(id)) this.#succeeded.delete(id);
      }
      const open = (Array.isArray(tables) ? tables : []).filter(
        (t) => t.open_session_id !== null && t.open_session_id !== undefined,
      );
      const bills = await Promise.all(
        open.map((t) =>
          c
            .getSession({ sessionId: t.open_session_id! })
            .then((b) => ({ b, t }))
            .catch(() => null),
        ),
      );
      const reported = new Map<number, boolean>();
      const orders: BoardOrder[] = [];
      const seen = (key: string) => this.#seen(key);
      for (const x of bills) {
        if (!x) continue;
        for (const o of boardOrders(x.b, x.t.table_no, seen, reported))
          orders.push({
            ...o,
            server_id: serverIdOf(o.server_id),
          });
      }
      const r = reconcileRemote(this.remotePrepared, this.#awaiting, reported);
      if (r.changed) {
        this.remotePrepared = r.set;
        writeIds(REMOTE_ACKED_KEY, r.set);
      }
      this.orders = orders;
      this.#keepPage();
      this.error = null;
      this.loadedOnce = true;
      this.lastRefresh = this.#clock();

      const keys = new Set(
        orders.filter((o) => !this.done(o)).map((o) => o.key),
      );
      const s = this.settings;
      if (hasNewKey(this.#previousKeys, keys) && s.sound) {
        this.#deps.chime(s.volume);
        this.#pace.played(this.#clock());
      }
      this.#previousKeys = keys;
    } catch (err) {
      this.error = friendlyError(err);
    } finally {
      this.refreshing = false;
    }
  }

  /** The orders of the chosen station. */
  get stationOrders(): BoardOrder[] {
    return forStation(this.orders, this.station);
  }

  get pending(): BoardOrder[] {
    return oldestFirst(this.stationOrders.filter((o) => !this.done(o)));
  }

  get doneList(): BoardOrder[] {
    return newestFirst(this.stationOrders.filter((o) => this.done(o)));
  }

  tick(): void {
    this.now = this.#clock();
    const s = this.settings;
    const anyUrgent = this.pending.some(
      (o) =>
        urgencyOf(ageMinutes(o.created_at, this.now), s.warn, s.urgent) ===
        "urgent",
    );
    if (this.#pace.tick(this.now, s.sound, anyUrgent))
      this.#deps.chime(s.volume);
  }

  setStation(station: string): void {
    this.station = station;
    this.page = 1;
    writeStation(station);
  }

  setPage(page: number): void {
    this.page = clampPage(page, this.pending.length);
  }

  // The page stays within range when the pending list shrinks.
  #keepPage(): void {
    this.setPage(this.page);
  }

  #setOverride(o: BoardOrder, target: KdsStatus | null): void {
    if (o.server_id !== null) {
      const next = new Map(this.serverOverrides);
      if (target === null) next.delete(o.server_id);
      else next.set(o.server_id, target);
      this.serverOverrides = next;
    } else if (o.local_id !== null && target !== null) {
      const next = new Map(this.localOverrides);
      next.set(o.local_id, target);
      this.localOverrides = next;
    }
    this.#keepPage();
  }

  /** "Başla", "Hazır" and the way back, for a table order. */
  async #move(o: BoardOrder, target: KdsStatus): Promise<void> {
    const c = this.#deps.commands;
    const current = this.status(o);
    this.#setOverride(o, target);
    const s = o.server_id;
    if (s === null) return;
    try {
      if (target === "prepping")
        await c.kdsSetPrepping({ orderServerId: s, currentStatus: current });
      else
        await c.kdsSetPrepared({
          orderServerId: s,
          prepared: target === "ready",
        });
      this.#succeeded.add(s);
      void this.refresh();
    } catch (err) {
      this.#setOverride(o, null);
      this.#deps.toast("err", friendlyError(err));
    }
  }

  begin(o: BoardOrder): Promise<void> {
    return this.#move(o, "prepping");
  }

  ready(o: BoardOrder): Promise<void> {
    return this.#move(o, "ready");
  }

  back(o: BoardOrder): Promise<void> {
    return this.#move(o, "confirmed");
  }

  #saveRemote(set: Set<number>): void {
    this.remotePrepared = set;
    writeIds(REMOTE_ACKED_KEY, set);
    this.#keepPage();
  }

  /** A QR or waiter order marked prepared, or back. */
  async toggleRemote(o: BoardOrder): Promise<void> {
    const id = o.server_id;
    if (id === null) return;
    const value = !this.remotePrepared.has(id);
    const before = new Set(this.remotePrepared);
    const next = new Set(before);
    if (value) next.add(id);
    else next.delete(id);
    this.#saveRemote(next);
    try {
      await this.#deps.commands.kdsSetRemotePrepared({
        orderId: id,
        prepared: value,
      });
      this.#awaiting.set(id, value);
    } catch (err) {
      this.#saveRemote(before);
      this.#deps.toast("err", friendlyError(err));
    }
  }

  /** "Geri Al" in the done list. */
  undo(o: BoardOrder): Promise<void> {
    return o.channel === "masa" ? this.back(o) : this.toggleRemote(o);
  }

  start(): () => void {
    void this.#deps.refreshSettings().catch(() => {});
    void this.refresh();
    return startPolls([
      { run: () => this.tick(), periodMs: CLOCK_MS },
      { run: () => void this.refresh(), periodMs: BOARD_POLL_MS },
    ]);
  }
}
