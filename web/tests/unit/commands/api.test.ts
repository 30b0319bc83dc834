import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { program } from "../fixtures";

let api: typeof import("$lib/commands/api");

beforeEach(async () => {
  vi.resetModules();
  api = await import("$lib/commands/api");
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("a command method", () => {
  it("sends every key in table order with its defaults filled in", async () => {
    const calls = program({ pos_close_session: { id: 1 } });
    await api.pos.closeSession({
      sessionId: 7,
      serviceCharge: 0,
      paymentMethod: "nakit",
    });
    expect(calls[0].name).toBe("pos_close_session");
    expect(Object.entries(calls[0].args)).toEqual([
      ["sessionId", 7],
      ["serviceCharge", 0],
      ["paymentMethod", "nakit"],
      ["mealCardProvider", null],
      ["accountId", null],
      ["force", false],
      ["approverPin", null],
    ]);
  });

  it.each([
    [
      "a default of true",
      () => api.pos.applyTipDistribution({ mode: "esit", approverPin: "1234" }),
      { paidFromDrawer: true },
    ],
    ["a default of 100", () => api.pos.auditLogList(), { limit: 100 }],
    [
      "keys that are always null",
      () => api.pos.expenseListRange({ day: "2024-05-01" }),
      { from: null, to: null },
    ],
    [
      "an explicit value over the default",
      () => api.pos.staffList({ includeInactive: true }),
      { includeInactive: true },
    ],
    ["null for an omitted optional", () => api.pos.listQueue(), { day: null }],
    [
      "a null given counts as omitted",
      () => api.pos.shiftClose({ countedCash: 10, force: null }),
      { force: false },
    ],
  ])("sends %s", async (_name, call, expected) => {
    const calls = program(new Proxy({}, { get: () => true }));
    await call();
    expect(calls[0].args).toMatchObject(expected);
  });

  it("keeps nested records as they are", async () => {
    const calls = program({ pos_ar_create_account: { local_id: 3 } });
    await api.pos.arCreateAccount({
      input: { name: "Ali", phone: null, note: null },
    });
    expect(calls[0].args).toEqual({
      input: { name: "Ali", phone: null, note: null },
    });
  });

  it("answers the command's result unchanged and rejects with its failure text", async () => {
    program({
      pos_get_session: { id: 7, orders: [] },
      pos_day_open: () => Promise.reject("POS_ERR:DAY_OPEN:zaten açık"),
    });
    await expect(api.pos.getSession({ sessionId: 7 })).resolves.toEqual({
      id: 7,
      orders: [],
    });
    await expect(api.pos.dayOpen({ openingFloat: 100 })).rejects.toBe(
      "POS_ERR:DAY_OPEN:zaten açık",
    );
  });
});

describe("dedupeRequest", () => {
  it("shares the business list per includeInactive value", async () => {
    const calls = program({
      pos_business_list: (a: { includeInactive: boolean }) => [
        a.includeInactive,
      ],
    });
    const [a, b, c] = await Promise.all([
      api.pos.businessList(),
      api.pos.businessList({ includeInactive: false }),
      api.pos.businessList({ includeInactive: true }),
    ]);
    expect([a, b, c]).toEqual([[false], [false], [true]]);
    expect(calls.map((x) => x.args)).toEqual([
      { includeInactive: false },
      { includeInactive: true },
    ]);
  });
});
