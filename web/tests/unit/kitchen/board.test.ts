// The kitchen board's rules as tables: the cards, the status, stations, age and urgency, the chime.
import { describe, expect, it } from "vitest";
import {
  ChimePace,
  ageMinutes,
  ageText,
  boardOrders,
  forStation,
  reconcileRemote,
  statusOf,
  urgencyBadge,
  urgencyOf,
  type BoardOrder,
  type BoardSession,
  type KdsStatus,
} from "$lib/kitchen/board";
import { T0 } from "./fixtures";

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
