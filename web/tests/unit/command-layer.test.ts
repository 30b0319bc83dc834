import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { program } from "./fixtures";

let api: typeof import("$lib/commands/api");
let guard: typeof import("$lib/commands/guard");
let manifest: typeof import("$lib/commands/manifest");

beforeEach(async () => {
  vi.resetModules();
  api = await import("$lib/commands/api");
  guard = await import("$lib/commands/guard");
  manifest = await import("$lib/commands/manifest");
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("the command tables", () => {
  const all = () => [
    ...Object.values(manifest.posCommands),
    ...Object.values(manifest.deviceCommands),
  ];

  it("name 226 commands, 207 of the point of sale and 19 of the device, each once", () => {
    expect(Object.keys(manifest.posCommands)).toHaveLength(207);
    expect(Object.keys(manifest.deviceCommands)).toHaveLength(19);
    const names = all().map((c) => c.name);
    expect(new Set(names).size).toBe(226);
    for (const n of names) expect(n).toMatch(/^[a-z][a-z0-9_]*$/);
  });

  it("leave exactly the sync, pairing, recovery, code-list, missing-database and device commands open", () => {
    const open = all()
      .filter((c) => c.guard === "open")
      .map((c) => c.name)
      .sort();
    expect(open).toEqual(
      [
        "pos_sync_now",
        "pos_sync_state",
        "pos_business_conflict_status",
        "pos_device_login_start",
        "pos_device_login_poll",
        "pos_device_login_cancel",
        "pos_staff_recovery_repair",
        "pos_expense_meta",
        "pos_missing_database",
        "pos_missing_database_restore",
        "pos_missing_database_start_empty",
        ...Object.values(manifest.deviceCommands).map((c) => c.name),
      ].sort(),
    );
    expect(
      Object.values(manifest.deviceCommands).every((c) => c.guard === "open"),
    ).toBe(true);
  });

  it("give every argument key once per command, in camelCase", () => {
    for (const c of all()) {
      const keys = c.args.map((a) => a.key);
      expect(new Set(keys).size, c.name).toBe(keys.length);
      for (const k of keys) expect(k, c.name).toMatch(/^[a-z][A-Za-z0-9]*$/);
    }
  });

  it("offer one method for every command of each module", () => {
    expect(Object.keys(api.pos).sort()).toEqual(
      Object.keys(manifest.posCommands).sort(),
    );
    expect(Object.keys(api.device).sort()).toEqual(
      Object.keys(manifest.deviceCommands).sort(),
    );
  });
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

describe("the guard", () => {
  const locked = "Ekran kilitli. Devam etmek için PIN ile giriş yapın.";
  const suspended = "İşletme askıya alınmıştır. Tüm işlemler durdurulmuştur.";

  it("lets the lock-screen commands through a locked screen and refuses the rest without calling them", async () => {
    const calls = program({
      pos_staff_list: [],
      pos_get_menu: {},
      pos_sync_now: {},
      has_config: true,
    });
    guard.setLockedPredicate(() => true);
    await expect(api.pos.staffList()).resolves.toEqual([]);
    await expect(api.pos.getMenu()).rejects.toBe(locked);
    await expect(api.pos.syncNow()).resolves.toEqual({});
    await expect(api.device.hasConfig()).resolves.toBe(true);
    expect(calls.map((c) => c.name)).toEqual([
      "pos_staff_list",
      "pos_sync_now",
      "has_config",
    ]);
  });

  it("refuses even the lock-screen commands of a suspended business, but not the open ones", async () => {
    const calls = program({
      pos_staff_login: {},
      pos_sync_now: {},
      pos_staff_recovery_repair: null,
    });
    guard.setSuspendedPredicate(() => true);
    guard.setLockedPredicate(() => true);
    await expect(api.pos.staffLogin({ staffId: 1, pin: "1234" })).rejects.toBe(
      suspended,
    );
    await expect(api.pos.getMenu()).rejects.toBe(suspended);
    await expect(api.pos.syncNow()).resolves.toEqual({});
    await expect(api.pos.staffRecoveryRepair()).resolves.toBeNull();
    expect(calls.map((c) => c.name)).toEqual([
      "pos_sync_now",
      "pos_staff_recovery_repair",
    ]);
  });

  it("reads its predicates at every call", async () => {
    program({ pos_get_menu: {} });
    let isLocked = true;
    guard.setLockedPredicate(() => isLocked);
    await expect(api.pos.getMenu()).rejects.toBe(locked);
    isLocked = false;
    await expect(api.pos.getMenu()).resolves.toEqual({});
  });

  it("takes its predicates from the cashier and sync stores", async () => {
    program({ pos_get_menu: {} });
    const staff = await import("$lib/stores/staff-session.svelte");
    const sync = await import("$lib/stores/sync.svelte");
    await expect(api.pos.getMenu()).resolves.toEqual({}); // nothing loaded: not locked
    staff.staffSessionStore.pinRequired = true;
    await expect(api.pos.getMenu()).rejects.toBe(locked);
    staff.staffSessionStore.active = { id: 1, name: "Ayşe", role: "kasiyer" };
    await expect(api.pos.getMenu()).resolves.toEqual({});
    sync.syncStore.blocked_reason = "suspended";
    await expect(api.pos.getMenu()).rejects.toBe(suspended);
    sync.syncStore.blocked_reason = null;
    sync.syncStore.last_error_code = "suspended";
    await expect(api.pos.getMenu()).rejects.toBe(suspended);
  });
});

describe("dedupeRequest", () => {
  it("shares a call for its time to live and makes a new one after", async () => {
    vi.useFakeTimers();
    const { dedupeRequest } = await import("$lib/commands/dedupe");
    const calls = program({ has_config: true });
    const read = () =>
      dedupeRequest("has_config", () => api.device.hasConfig(), 800);
    const first = read();
    vi.advanceTimersByTime(500);
    const second = read();
    expect(second).toBe(first);
    vi.advanceTimersByTime(400);
    const third = read();
    expect(third).not.toBe(first);
    await Promise.all([first, second, third]);
    expect(calls).toHaveLength(2);
  });

  it("drops a failure at once, so the next caller tries again", async () => {
    const { dedupeRequest } = await import("$lib/commands/dedupe");
    let fail = true;
    const calls = program({
      pos_day_current: () => (fail ? Promise.reject("sqlite busy") : { id: 1 }),
    });
    const read = () =>
      dedupeRequest("pos_day_current", () => api.pos.dayCurrent(), 2000);
    const a = read();
    const b = read();
    expect(b).toBe(a);
    await expect(a).rejects.toBe("sqlite busy");
    fail = false;
    await expect(read()).resolves.toEqual({ id: 1 });
    expect(calls).toHaveLength(2);
  });

  it("does not let an old failure remove a newer entry under the same key", async () => {
    vi.useFakeTimers();
    const { dedupeRequest } = await import("$lib/commands/dedupe");
    let rejectOld!: (e: unknown) => void;
    const old = dedupeRequest(
      "k",
      () => new Promise((_, reject) => (rejectOld = reject)),
      100,
    );
    vi.advanceTimersByTime(150);
    const fresh = dedupeRequest("k", () => Promise.resolve("new"), 1000);
    rejectOld("late");
    await expect(old).rejects.toBe("late");
    const again = dedupeRequest("k", () => Promise.resolve("other"), 1000);
    expect(again).toBe(fresh);
  });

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

describe("withApproval", () => {
  it("repeats a refused call with the same arguments and the manager's PIN", async () => {
    const { withApproval } = await import("$lib/commands/approval");
    const calls = program({
      pos_void_order: (a: { approverPin: string | null }) =>
        a.approverPin === "4321"
          ? { ok: true }
          : Promise.reject(
              "POS_ERR:MANAGER_APPROVAL_REQUIRED:bu işlem için yönetici onayı gerekli",
            ),
    });
    const asked: unknown[] = [];
    const result = await withApproval(
      (approverPin) =>
        api.pos.voidOrder({ orderId: 9, reason: "yanlis_giris", approverPin }),
      async (failure) => {
        asked.push(failure);
        return "4321";
      },
    );
    expect(result).toEqual({ ok: true });
    expect(asked).toHaveLength(1);
    expect(calls.map((c) => c.args)).toEqual([
      { orderId: 9, reason: "yanlis_giris", approverPin: null },
      { orderId: 9, reason: "yanlis_giris", approverPin: "4321" },
    ]);
  });

  it.each([
    [
      "a failure that needs no approval",
      "POS_ERR:WRONG_PIN:PIN hatalı",
      "1234",
      1,
    ],
    [
      "a cancelled PIN prompt",
      "POS_ERR:COMP_LIMIT_EXCEEDED:limit aşıldı",
      null,
      1,
    ],
  ])(
    "passes on %s without a second call",
    async (_name, failure, pin, callCount) => {
      const { withApproval } = await import("$lib/commands/approval");
      const calls = program({ pos_void_order: () => Promise.reject(failure) });
      await expect(
        withApproval(
          (approverPin) =>
            api.pos.voidOrder({ orderId: 1, reason: "diger", approverPin }),
          async () => pin,
        ),
      ).rejects.toBe(failure);
      expect(calls).toHaveLength(callCount);
    },
  );

  it("passes on the failure of the repeated call", async () => {
    const { withApproval } = await import("$lib/commands/approval");
    program({
      pos_void_order: (a: { approverPin: string | null }) =>
        Promise.reject(
          a.approverPin
            ? "POS_ERR:WRONG_PIN:yönetici PIN'i hatalı"
            : "POS_ERR:MANAGER_APPROVAL_REQUIRED:x",
        ),
    });
    await expect(
      withApproval(
        (approverPin) =>
          api.pos.voidOrder({ orderId: 1, reason: "diger", approverPin }),
        async () => "0000",
      ),
    ).rejects.toBe("POS_ERR:WRONG_PIN:yönetici PIN'i hatalı");
  });
});
