// The kitchen board: its rules as tables, and the board state against fake commands and a fake clock.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  ChimePace,
  REMOTE_ACKED_KEY,
  SERVER_ACKED_KEY,
  ageMinutes,
  ageText,
  boardOrders,
  boardSettings,
  forStation,
  readIds,
  readStation,
  reconcileRemote,
  statusOf,
  urgencyBadge,
  urgencyOf,
  type BoardOrder,
  type BoardSession,
  type KdsStatus,
} from "$lib/kitchen/board";
import {
  createKitchenBoard,
  type BoardCommands,
} from "$lib/kitchen/board-state.svelte";

const T0 = Date.parse("2026-03-10T12:00:00Z");

const card = (over: Partial<BoardOrder> = {}): BoardOrder => ({
  key: "local:1",
  channel: "masa",
  server_id: null,
  local_id: 1,
  table_no: "5",
  table_label: null,
  guest_count: 2,
  ref: "POS-0001",
  created_at: new Date(T0).toISOString(),
  customer_note: null,
  total: 100,
  items: [
    { qty: 1, name: "Köfte", mods: "", note: null, station: null, course: 1 },
  ],
  ...over,
});

class MemoryStorage {
  data = new Map<string, string>();
  getItem(k: string) {
    return this.data.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.data.set(k, v);
  }
}

describe("kitchen status of a table order", () => {
  const m = (entries: [number, KdsStatus][]) => new Map(entries);
  it.each([
    [
      "server override wins over the prepared set",
      9,
      1,
      m([[9, "confirmed"]]),
      m([]),
      [9],
      [],
      "confirmed",
    ],
    ["prepared set", 9, 1, m([]), m([]), [9], [9], "ready"],
    ["prepping set", 9, 1, m([]), m([]), [], [9], "prepping"],
    [
      "local override when the cloud says nothing",
      9,
      1,
      m([]),
      m([[1, "prepping"]]),
      [],
      [],
      "prepping",
    ],
    [
      "the cloud's set wins over a local override",
      9,
      1,
      m([]),
      m([[1, "confirmed"]]),
      [9],
      [],
      "ready",
    ],
    ["nothing known", 9, 1, m([]), m([]), [], [], "confirmed"],
    [
      "no server id: the local override",
      null,
      1,
      m([[1, "ready"]]),
      m([[1, "prepping"]]),
      [1],
      [],
      "prepping",
    ],
    ["no server id, nothing set", null, 1, m([]), m([]), [1], [1], "confirmed"],
  ] as const)(
    "%s",
    (_n, server, local, serverOv, localOv, prepared, prepping, want) => {
      expect(
        statusOf(
          { server_id: server, local_id: local },
          {
            serverOverrides: serverOv,
            localOverrides: localOv,
            prepared: new Set(prepared),
            prepping: new Set(prepping),
          },
        ),
      ).toBe(want);
    },
  );
});

describe("cards from a bill", () => {
  const bill: BoardSession = {
    table_no: "",
    table_label: "Pencere",
    guest_count: 3,
    orders: [
      {
        local_id: 1,
        server_id: 41,
        local_order_ref: "POS-0001",
        status: "sent",
        created_at: "2026-03-10T11:50:00Z",
        total: 50,
        items: [
          {
            qty: 2,
            name_snapshot: "Köfte",
            modifiers: [{ name: "Acılı" }, { name: "Soğansız" }],
            station: "kitchen",
            course: 2,
          },
          { qty: 1, name_snapshot: "Eski", status: "void" },
        ],
      },
      {
        local_id: 2,
        local_order_ref: "POS-0002",
        status: "draft",
        created_at: "",
        items: [{ qty: 1, name_snapshot: "X" }],
      },
      {
        local_id: 3,
        local_order_ref: "POS-0003",
        status: "synced",
        created_at: "",
        items: [{ qty: 1, name_snapshot: "Çay", station: "bar" }],
      },
    ],
    remote_orders: [
      {
        server_id: 7,
        order_no: 12,
        source: "qr",
        status: "confirmed",
        total: 30,
        kds_prepared: true,
        items: [
          { qty: 1, name_snapshot: "Tatlı", status: "cancelled" },
          { qty: 1, name_snapshot: "Su" },
        ],
      },
      {
        server_id: 8,
        order_no: 13,
        source: "garson",
        status: "cancelled",
        total: 30,
        items: [{ qty: 1, name_snapshot: "Y" }],
      },
      {
        server_id: 9,
        order_no: 14,
        source: "pos",
        status: "awaiting_approval",
        total: 30,
        items: [{ qty: 1, name_snapshot: "Y" }],
      },
      {
        server_id: 10,
        order_no: 15,
        source: "garson",
        status: "confirmed",
        total: 30,
        items: [{ qty: 1, name_snapshot: "Z", status: "voided" }],
      },
      {
        server_id: 11,
        order_no: 16,
        source: "pos",
        status: "confirmed",
        total: 30,
        created_at: null,
        items: [{ qty: 1, name_snapshot: "W" }],
      },
    ],
  };

  it("keeps sent and synced own orders and the cloud orders still to make, with their live items", () => {
    const prepared = new Map<number, boolean>();
    const out = boardOrders(bill, "5", () => "FIRST-SEEN", prepared);
    expect(
      out.map((o) => [
        o.key,
        o.channel,
        o.ref,
        o.table_no,
        o.items.map((i) => i.name),
      ]),
    ).toEqual([
      ["local:1", "masa", "POS-0001", "5", ["Köfte"]],
      ["local:3", "masa", "POS-0003", "5", ["Çay"]],
      ["remote:7", "qr", "#12", "5", ["Su"]],
      ["remote:11", "pos", "#16", "5", ["W"]],
    ]);
    expect(out[0].items[0]).toEqual({
      qty: 2,
      name: "Köfte",
      mods: "Acılı, Soğansız",
      note: null,
      station: "kitchen",
      course: 2,
    });
    expect(out[3].created_at).toBe("FIRST-SEEN");
    expect([...prepared]).toEqual([
      [7, true],
      [11, false],
    ]);
  });
});

describe("station filter", () => {
  const orders = [
    card({
      key: "a",
      items: [
        {
          qty: 1,
          name: "Köfte",
          mods: "",
          note: null,
          station: null,
          course: 1,
        },
      ],
    }),
    card({
      key: "b",
      items: [
        {
          qty: 1,
          name: "Ayran",
          mods: "",
          note: null,
          station: "bar",
          course: 1,
        },
        {
          qty: 1,
          name: "Pilav",
          mods: "",
          note: null,
          station: "kitchen",
          course: 1,
        },
      ],
    }),
  ];
  it.each([
    [
      "all",
      [
        ["a", ["Köfte"]],
        ["b", ["Ayran", "Pilav"]],
      ],
    ],
    ["bar", [["b", ["Ayran"]]]],
    [
      "kitchen",
      [
        ["a", ["Köfte"]],
        ["b", ["Pilav"]],
      ],
    ],
    ["dessert", []],
  ] as const)("%s", (station, want) => {
    expect(
      forStation(orders, station).map((o) => [
        o.key,
        o.items.map((i) => i.name),
      ]),
    ).toEqual(want);
  });
});

describe("age and urgency", () => {
  it.each([
    [0, "az önce", "calm"],
    [59_999, "az önce", "calm"],
    [4 * 60_000, "4 dk", "calm"],
    [5 * 60_000, "5 dk", "warn"],
    [7 * 60_000, "7 dk", "warn"],
    [10 * 60_000, "10 dk", "urgent"],
    [60 * 60_000, "1 sa", "urgent"],
    [75 * 60_000, "1 sa 15 dk", "urgent"],
    [-60_000, "az önce", "calm"],
  ] as const)("%i ms old: %s, %s", (ms, shown, urgency) => {
    const minutes = ageMinutes(new Date(T0 - ms).toISOString(), T0);
    expect(ageText(minutes)).toBe(shown);
    expect(urgencyOf(minutes, 5, 10)).toBe(urgency);
  });

  it("7 minutes is DİKKAT and 10 ACİL", () => {
    expect(urgencyBadge[urgencyOf(7, 5, 10)]).toBe("DİKKAT");
    expect(urgencyBadge[urgencyOf(10, 5, 10)]).toBe("ACİL");
  });

  it.each([
    [null, { sound: true, volume: 1, warn: 5, urgent: 10, fontScale: 1 }],
    [
      {
        kds_sound: false,
        kds_volume: 3,
        kds_warn_minutes: 0,
        kds_urgent_minutes: 15,
        kds_font_scale: 2,
      },
      { sound: false, volume: 1, warn: 1, urgent: 15, fontScale: 1.6 },
    ],
    [
      { kds_font_scale: 0.2, kds_volume: -1 },
      { sound: true, volume: 0, warn: 5, urgent: 10, fontScale: 0.8 },
    ],
  ])("settings %j", (s, want) => {
    expect(boardSettings(s)).toEqual(want);
  });
});

describe("the repeat chime", () => {
  it.each([
    // seconds of the ticks, sound, urgent → which ticks chime
    [[0, 1, 29, 30, 31, 60], true, true, [0, 30, 60]],
    [[0, 10, 40], false, true, []],
    [[0, 10, 40], true, false, []],
  ] as const)("ticks %j, sound %s, urgent %s", (ticks, sound, urgent, want) => {
    const pace = new ChimePace();
    expect(
      ticks.filter((s) => pace.tick(T0 + s * 1000, sound, urgent)),
    ).toEqual(want);
  });
});

describe("the remote-prepared set", () => {
  it.each([
    [
      "follows the cloud",
      [1],
      [],
      [
        [1, false],
        [2, true],
      ],
      [2],
      [],
    ],
    [
      "an awaited id waits until the cloud reports it",
      [],
      [[3, true]],
      [[3, false]],
      [],
      [[3, true]],
    ],
    ["then stops awaiting", [3], [[3, true]], [[3, true]], [3], []],
  ] as const)("%s", (_n, start, awaited, reported, want, stillAwaiting) => {
    const awaiting = new Map<number, boolean>(awaited.map(([a, b]) => [a, b]));
    const r = reconcileRemote(
      new Set(start),
      awaiting,
      new Map(reported.map(([a, b]) => [a, b])),
    );
    expect([...r.set].sort()).toEqual(want);
    expect([...awaiting]).toEqual(stillAwaiting);
  });
});

describe("local storage", () => {
  it.each([
    [null, []],
    ['[1, 2, "3", null, 4.5]', [1, 2, 4.5]],
    ['{"a": 1}', []],
    ["not json", []],
  ])("%j reads as %j", (stored, want) => {
    const s = new MemoryStorage();
    if (stored !== null) s.setItem(SERVER_ACKED_KEY, stored);
    expect([...readIds(SERVER_ACKED_KEY, s)]).toEqual(want);
  });
  it.each([
    [null, "all"],
    ["", "all"],
    ["bar", "bar"],
  ])("station %j reads as %s", (stored, want) => {
    const s = new MemoryStorage();
    if (stored !== null) s.setItem("pos.kds.stationFilter.v1", stored);
    expect(readStation(s)).toBe(want);
  });
});

// A bill with the given orders on table 5 and a fake program around it.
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
    const b = createKitchenBoard({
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
    const [o] = b.pending();
    await b.begin(o);
    expect(b.status(o)).toBe("prepping");
    await b.ready(o);
    expect(b.pending()).toHaveLength(0);
    expect(b.doneList().map((d) => d.key)).toEqual(["local:1"]);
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
    const [o] = b.pending();
    await b.ready(o);
    expect(calls).toEqual([
      ["prepared", { orderServerId: 41, prepared: true }],
    ]);
    expect(b.pending().map((p) => p.key)).toEqual(["local:1"]);
    expect(b.status(b.pending()[0])).toBe("confirmed");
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
    const [o] = b.pending();
    await b.begin(o);
    expect(calls).toEqual([
      ["prepping", { orderServerId: 41, currentStatus: "confirmed" }],
    ]);
    await b.refresh(); // no answer from the cloud
    expect(b.status(b.pending()[0])).toBe("prepping");
    answer = { prepared_ids: [], prepping_ids: [41] };
    await b.refresh();
    expect(b.state.serverOverrides.size).toBe(0);
    expect(b.status(b.pending()[0])).toBe("prepping");
    answer = { prepared_ids: [41, "x"], prepping_ids: [] };
    await b.refresh();
    expect(b.doneList().map((d) => d.key)).toEqual(["local:1"]);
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
    expect(b.state.page).toBe(2);
    const last = b.pending()[9];
    await b.ready(last);
    expect(b.state.page).toBe(1);
    b.setPage(5);
    expect(b.state.page).toBe(1);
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
    const [o] = b.pending();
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
    await b.toggleRemote(b.pending()[0]);
    expect(calls).toEqual([["remote", { orderId: 7, prepared: true }]]);
    expect(b.doneList()).toHaveLength(1);
    // The cloud has not caught up: the set keeps the value set here.
    await b.refresh();
    expect(b.doneList()).toHaveLength(1);
    fail = true;
    await b.undo(b.doneList()[0]);
    expect(b.doneList()).toHaveLength(1);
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
    expect(b.state.orders).toHaveLength(1);
    expect(b.state.error).toBe(
      "Gün açık değil. Önce Gün ekranından günü açın.",
    );
    expect(b.state.lastRefresh).toBe(T0);
  });
});
