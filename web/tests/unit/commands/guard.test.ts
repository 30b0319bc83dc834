import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { program } from "../fixtures";

let api: typeof import("$lib/commands/api");
let guard: typeof import("$lib/commands/guard");

beforeEach(async () => {
  vi.resetModules();
  api = await import("$lib/commands/api");
  guard = await import("$lib/commands/guard");
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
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
