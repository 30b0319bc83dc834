// The kitchen board's state against fake commands and a fake clock: the refresh, the status overrides and the chime.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "../fixtures";
import { ageMinutes, urgencyOf, type BoardSession } from "$lib/kitchen/board";
import {
  REMOTE_ACKED_KEY,
  SERVER_ACKED_KEY,
} from "$lib/kitchen/board-settings";
import {
  KitchenBoard,
  type BoardCommands,
} from "$lib/kitchen/board-state.svelte";
import { T0 } from "./fixtures";

function program(bill: () => BoardSession, over: Partial<BoardCommands> = {}) {
  const calls: [string, unknown][] = [];
  const commands: BoardCommands = {
    listTables: async () => [{ open_session_id: 1, table_no: "5" }],
    getSession: async () => bill(),
    kdsPreparedIds: async () => null,
    kdsSetPrepping: async (a) => void calls.push(["prepping", a]),
    kdsSetPrepared: async (a) => void calls.push(["prepared", a]),
    kdsSetRemotePrepared: async (a) => void calls.push(["remote", a]),
    ...over,
  };
  return { commands, calls };
}

const own = (id: number, minutesAgo: number, server: number | null = null) => ({
  local_id: id,
  server_id: server,
  local_order_ref: `POS-${id}`,
  status: "sent",
  created_at: new Date(T0 - minutesAgo * 60_000).toISOString(),
  total: 10,
  items: [{ qty: 1, name_snapshot: `Ürün ${id}` }],
});

const session = (
  orders: ReturnType<typeof own>[],
  remote: BoardSession["remote_orders"] = [],
): BoardSession => ({
  table_no: "5",
  table_label: null,
  guest_count: 2,
  orders,
  remote_orders: remote,
});

describe("the board state", () => {
  let now = T0;
  const clock = () => now;
  let stored: MemoryStorage;
  beforeEach(() => {
    now = T0;
    stored = new MemoryStorage();
    vi.stubGlobal("localStorage", stored);
  });
  afterEach(() => vi.unstubAllGlobals());

  function board(
    bill: () => BoardSession,
    over: Partial<BoardCommands> = {},
    settings: Record<string, unknown> = {},
  ) {
    const { commands, calls } = program(bill, over);
    const chime = vi.fn();
    const toast = vi.fn();
    const b = new KitchenBoard({
      commands,
      settings: () => settings,
      refreshSettings: async () => null,
      chime,
      toast,
      now: clock,
    });
    return { b, calls, chime, toast };
  }

  it("without a server id, Başla and Hazır move the order locally and call nothing", async () => {
    const { b, calls } = board(() => session([own(1, 1)]));
    await b.refresh();
    const [o] = b.pending;
    await b.begin(o);
    expect(b.status(o)).toBe("prepping");
    await b.ready(o);
    expect(b.pending).toHaveLength(0);
    expect(b.doneList.map((d) => d.key)).toEqual(["local:1"]);
    expect(calls).toEqual([]);
  });

  it("with a server id, a refused Hazır puts the card back and toasts the error", async () => {
    const { b, calls, toast } = board(() => session([own(1, 1, 41)]), {
      kdsSetPrepared: async (a) => {
        calls.push(["prepared", a]);
        throw "Sunucuya ulaşılamadı: connection refused";
      },
    });
    await b.refresh();
    const [o] = b.pending;
    await b.ready(o);
    expect(calls).toEqual([
      ["prepared", { orderServerId: 41, prepared: true }],
    ]);
    expect(b.pending.map((p) => p.key)).toEqual(["local:1"]);
    expect(b.status(b.pending[0])).toBe("confirmed");
    expect(toast).toHaveBeenCalledWith(
      "err",
      "Sunucuya ulaşılamadı. İnternet bağlantınızı kontrol edin — kayıtlar cihazda güvende, bağlantı gelince otomatik gönderilir.",
    );
  });

  it("Başla sends the current status; the override holds until the cloud answers, then the answer rules", async () => {
    let answer: { prepared_ids: unknown[]; prepping_ids: unknown[] } | null =
      null;
    const { b, calls } = board(() => session([own(1, 1, 41)]), {
      kdsPreparedIds: async () => answer,
    });
    await b.refresh();
    const [o] = b.pending;
    await b.begin(o);
    expect(calls).toEqual([
      ["prepping", { orderServerId: 41, currentStatus: "confirmed" }],
    ]);
    await b.refresh(); // no answer from the cloud
    expect(b.status(b.pending[0])).toBe("prepping");
    answer = { prepared_ids: [], prepping_ids: [41] };
    await b.refresh();
    expect(b.serverOverrides.size).toBe(0);
    expect(b.status(b.pending[0])).toBe("prepping");
    answer = { prepared_ids: [41, "x"], prepping_ids: [] };
    await b.refresh();
    expect(b.doneList.map((d) => d.key)).toEqual(["local:1"]);
    expect(JSON.parse(stored.getItem(SERVER_ACKED_KEY)!)).toEqual([41]);
  });

  it("chimes for a new order and repeats while one is urgent, at most every 30 s", async () => {
    let orders = [own(1, 1)];
    const { b, chime } = board(() => session(orders), {}, { kds_volume: 0.5 });
    await b.refresh();
    expect(chime).not.toHaveBeenCalled(); // the first refresh only remembers
    orders = [own(1, 1), own(2, 0)];
    await b.refresh();
    expect(chime).toHaveBeenCalledWith(0.5);
    chime.mockClear();
    now = T0 + 10 * 60_000; // order 1 is now 11 minutes old: urgent
    for (let s = 0; s < 65; s++) {
      b.tick();
      now += 1000;
    }
    expect(chime).toHaveBeenCalledTimes(3); // 0 s, 30 s, 60 s
  });

  it("10 pending orders make two pages; finishing the one on page 2 brings the view back to page 1", async () => {
    const orders = Array.from({ length: 10 }, (_, i) => own(i + 1, 20 - i));
    const { b } = board(() => session(orders));
    await b.refresh();
    b.setPage(2);
    expect(b.page).toBe(2);
    const last = b.pending[9];
    await b.ready(last);
    expect(b.page).toBe(1);
    b.setPage(5);
    expect(b.page).toBe(1);
  });

  it("a cloud order without a time ages from when this board first saw it", async () => {
    const remote = [
      {
        server_id: 7,
        order_no: 12,
        source: "qr",
        status: "confirmed",
        total: 30,
        created_at: null,
        items: [{ qty: 1, name_snapshot: "Su" }],
      },
    ];
    const { b } = board(
      () => session([], remote),
      {},
      { kds_warn_minutes: 5, kds_urgent_minutes: 10 },
    );
    await b.refresh();
    now = T0 + 11 * 60_000;
    await b.refresh();
    const [o] = b.pending;
    expect(ageMinutes(o.created_at, now)).toBe(11);
    expect(urgencyOf(ageMinutes(o.created_at, now), 5, 10)).toBe("urgent");
  });

  it("a cloud order's toggle changes the set at once and reverts it on failure", async () => {
    const remote = [
      {
        server_id: 7,
        order_no: 12,
        source: "garson",
        status: "confirmed",
        total: 30,
        items: [{ qty: 1, name_snapshot: "Su" }],
      },
    ];
    let fail = false;
    const { b, calls, toast } = board(() => session([], remote), {
      kdsSetRemotePrepared: async (a) => {
        calls.push(["remote", a]);
        if (fail) throw "reddedildi";
      },
    });
    await b.refresh();
    await b.toggleRemote(b.pending[0]);
    expect(calls).toEqual([["remote", { orderId: 7, prepared: true }]]);
    expect(b.doneList).toHaveLength(1);
    // The cloud has not caught up: the set keeps the value set here.
    await b.refresh();
    expect(b.doneList).toHaveLength(1);
    fail = true;
    await b.undo(b.doneList[0]);
    expect(b.doneList).toHaveLength(1);
    expect(JSON.parse(stored.getItem(REMOTE_ACKED_KEY)!)).toEqual([7]);
    expect(toast).toHaveBeenCalledWith("err", "reddedildi");
  });

  it("a failed refresh keeps the board and its error", async () => {
    let down = false;
    const { b } = board(() => session([own(1, 1)]), {
      listTables: async () => {
        if (down) throw "POS_ERR:DAY_CLOSED:x";
        return [{ open_session_id: 1, table_no: "5" }];
      },
    });
    await b.refresh();
    down = true;
    await b.refresh();
    expect(b.orders).toHaveLength(1);
    expect(b.error).toBe("Gün açık değil. Önce Gün ekranından günü açın.");
    expect(b.lastRefresh).toBe(T0);
  });
});
