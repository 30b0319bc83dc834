// The kitchen board's state: the refresh from every open bill, the statuses set here ahead of the cloud, the
// station filter, the clock and the chimes. The collaborators come in as parameters so the rules can be tried
// without a program.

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

export function createKitchenBoard(deps: BoardDeps) {
  const c = deps.commands;
  const now = deps.now ?? Date.now;
  const state = $state({
    orders: [] as BoardOrder[],
    loadedOnce: false,
    error: null as string | null,
    refreshing: false,
    now: now(),
    lastRefresh: null as number | null,
    station: readStation(),
    page: 1,
    prepared: readIds(SERVER_ACKED_KEY),
    prepping: readIds(SERVER_PREPPING_KEY),
    remotePrepared: readIds(REMOTE_ACKED_KEY),
    serverOverrides: new Map<number, KdsStatus>(),
    localOverrides: new Map<number, KdsStatus>(),
  });
  // Plain: bookkeeping the screen does not draw.
  const succeeded = new Set<number>();
  const awaiting = new Map<number, boolean>();
  const firstSeen = new Map<string, string>();
  const pace = new ChimePace();
  let previousKeys: Set<string> | null = null;

  const settings = () => boardSettings(deps.settings());

  const sources = () => ({
    serverOverrides: state.serverOverrides,
    localOverrides: state.localOverrides,
    prepared: state.prepared,
    prepping: state.prepping,
  });

  const status = (o: BoardOrder) => statusOf(o, sources());
  const done = (o: BoardOrder) => isDone(o, sources(), state.remotePrepared);

  const seen = (key: string) => {
    let t = firstSeen.get(key);
    if (!t) {
      t = new Date(now()).toISOString();
      firstSeen.set(key, t);
    }
    return t;
  };

  async function refresh(): Promise<void> {
    state.refreshing = true;
    try {
      const [tables, answer] = await Promise.all([
        c.listTables(),
        c.kdsPreparedIds().catch(() => null),
      ]);
      if (answer) {
        state.prepared = idSet(answer.prepared_ids);
        state.prepping = idSet(answer.prepping_ids);
        writeIds(SERVER_ACKED_KEY, state.prepared);
        writeIds(SERVER_PREPPING_KEY, state.prepping);
        state.serverOverrides = keptOverrides(
          state.serverOverrides,
          succeeded,
          state.prepared,
          state.prepping,
        );
        for (const id of [...succeeded])
          if (!state.serverOverrides.has(id)) succeeded.delete(id);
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
      for (const x of bills) {
        if (!x) continue;
        for (const o of boardOrders(x.b, x.t.table_no, seen, reported))
          orders.push({
            ...o,
            server_id: serverIdOf(o.server_id),
          });
      }
      const r = reconcileRemote(state.remotePrepared, awaiting, reported);
      if (r.changed) {
        state.remotePrepared = r.set;
        writeIds(REMOTE_ACKED_KEY, r.set);
      }
      state.orders = orders;
      keepPage();
      state.error = null;
      state.loadedOnce = true;
      state.lastRefresh = now();

      const keys = new Set(orders.filter((o) => !done(o)).map((o) => o.key));
      const s = settings();
      if (hasNewKey(previousKeys, keys) && s.sound) {
        deps.chime(s.volume);
        pace.played(now());
      }
      previousKeys = keys;
    } catch (err) {
      state.error = friendlyError(err);
    } finally {
      state.refreshing = false;
    }
  }

  /** The orders of the chosen station. */
  const stationOrders = () => forStation(state.orders, state.station);
  const pending = () => oldestFirst(stationOrders().filter((o) => !done(o)));
  const doneList = () => newestFirst(stationOrders().filter((o) => done(o)));

  function tick(): void {
    state.now = now();
    const s = settings();
    const anyUrgent = pending().some(
      (o) =>
        urgencyOf(ageMinutes(o.created_at, state.now), s.warn, s.urgent) ===
        "urgent",
    );
    if (pace.tick(state.now, s.sound, anyUrgent)) deps.chime(s.volume);
  }

  function setStation(station: string): void {
    state.station = station;
    state.page = 1;
    writeStation(station);
  }

  function setPage(page: number): void {
    state.page = clampPage(page, pending().length);
  }

  // The page stays within range when the pending list shrinks.
  const keepPage = () => setPage(state.page);

  function setOverride(o: BoardOrder, target: KdsStatus | null): void {
    if (o.server_id !== null) {
      const next = new Map(state.serverOverrides);
      if (target === null) next.delete(o.server_id);
      else next.set(o.server_id, target);
      state.serverOverrides = next;
    } else if (o.local_id !== null && target !== null) {
      const next = new Map(state.localOverrides);
      next.set(o.local_id, target);
      state.localOverrides = next;
    }
    keepPage();
  }

  /** "Başla", "Hazır" and the way back, for a table order. */
  async function move(o: BoardOrder, target: KdsStatus): Promise<void> {
    const current = status(o);
    setOverride(o, target);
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
      succeeded.add(s);
      void refresh();
    } catch (err) {
      setOverride(o, null);
      deps.toast("err", friendlyError(err));
    }
  }

  const begin = (o: BoardOrder) => move(o, "prepping");
  const ready = (o: BoardOrder) => move(o, "ready");
  const back = (o: BoardOrder) => move(o, "confirmed");

  function saveRemote(set: Set<number>): void {
    state.remotePrepared = set;
    writeIds(REMOTE_ACKED_KEY, set);
    keepPage();
  }

  /** A QR or waiter order marked prepared, or back. */
  async function toggleRemote(o: BoardOrder): Promise<void> {
    const id = o.server_id;
    if (id === null) return;
    const value = !state.remotePrepared.has(id);
    const before = new Set(state.remotePrepared);
    const next = new Set(before);
    if (value) next.add(id);
    else next.delete(id);
    saveRemote(next);
    try {
      await c.kdsSetRemotePrepared({ orderId: id, prepared: value });
      awaiting.set(id, value);
    } catch (err) {
      saveRemote(before);
      deps.toast("err", friendlyError(err));
    }
  }

  /** "Geri Al" in the done list. */
  function undo(o: BoardOrder): Promise<void> {
    return o.channel === "masa" ? back(o) : toggleRemote(o);
  }

  function start(): () => void {
    void deps.refreshSettings().catch(() => {});
    void refresh();
    return startPolls([
      { run: tick, periodMs: CLOCK_MS },
      { run: () => void refresh(), periodMs: BOARD_POLL_MS },
    ]);
  }

  return {
    state,
    settings,
    status,
    done,
    stationOrders,
    pending,
    doneList,
    refresh,
    tick,
    setStation,
    setPage,
    begin,
    ready,
    back,
    toggleRemote,
    undo,
    start,
  };
}

export type KitchenBoard = ReturnType<typeof createKitchenBoard>;
