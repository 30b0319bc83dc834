import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { program } from "../fixtures";

beforeEach(() => {
  vi.resetModules();
  vi.useFakeTimers({ toFake: ["Date"] });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const manager = { id: 1, name: "Ayşe Yılmaz", role: "yonetici" };
// The reads that tell whether the start order was kept: the session first, the guarded reads after it.
const WATCHED = [
  "has_config",
  "pos_pin_required",
  "pos_staff_active",
  "pos_get_settings",
  "get_config",
  "pos_get_capabilities",
  "pos_day_current",
];
const SESSION = ["has_config", "pos_pin_required", "pos_staff_active"];
const READS = [
  "pos_get_settings",
  "get_config",
  "pos_get_capabilities",
  "pos_day_current",
];

async function start(locked: boolean, mode: string, url: string) {
  let active: typeof manager | null = locked ? null : manager;
  const calls = program({
    has_config: true,
    close_splashscreen: null,
    pos_pin_required: true,
    pos_staff_active: () => active,
    pos_staff_login: () => (active = manager),
    pos_staff_lock: () => (active = null),
    pos_get_settings: { pos_mode: mode },
    get_config: { target: "kitchen" },
    pos_sync_state: {},
    pos_get_capabilities: {},
    pos_stock_low: [],
    pos_print_failures_today: 0,
    pos_day_current: null,
    pos_business_list: [],
    pos_missing_database: null,
  });
  const where = new URL(url, "http://t");
  const routes: string[] = [];
  const { startShell, pageMayMount } = await import("$lib/shell/start.svelte");
  const { loginStaff, lockStaff } =
    await import("$lib/stores/staff-session.svelte");
  const settle = () => new Promise((r) => setTimeout(r, 20));
  const watched = () =>
    [...new Set(calls.map((c) => c.name))].filter((n) => WATCHED.includes(n));
  let onceCount = 0;
  await startShell({
    location: () => ({ pathname: where.pathname, search: where.search }),
    goto: async (path) => {
      routes.push(path);
      const next = new URL(path, "http://t");
      where.pathname = next.pathname;
      where.search = next.search;
    },
    startOnce: () => onceCount++,
  });
  await settle();
  const before = watched();
  const beforeCount = calls.length;
  const mountedBefore = pageMayMount();
  // "Kilitle" on an open screen: nothing guarded is asked until the next login.
  if (!locked) await lockStaff();
  await settle();
  const whileLocked = calls.length;
  // Shared reads have expired by the time a cashier logs in again.
  vi.setSystemTime(Date.now() + 5000);
  const n = calls.length;
  expect((await loginStaff(1, "1234")).ok).toBe(true);
  await settle();
  const after = [...new Set(calls.slice(n).map((c) => c.name))].filter((c) =>
    READS.includes(c),
  );
  const lockedCalls = calls
    .slice(beforeCount, whileLocked)
    .map((c) => c.name)
    .filter((c) => READS.includes(c));
  return {
    lockedCalls,
    before,
    after,
    mountedBefore,
    onceCount,
    routes,
    final: where.pathname + where.search,
  };
}

describe("the start order", () => {
  const cases: [boolean, string, string, string][] = [
    [true, "masa", "/", "/pos/masalar"],
    [true, "masa", "/pos", "/pos/masalar"],
    [true, "masa", "/pos?hizli=1", "/pos?hizli=1"],
    [true, "masa", "/pos/masalar", "/pos/masalar"],
    [true, "tezgah", "/", "/pos"],
    [true, "tezgah", "/pos", "/pos"],
    [true, "tezgah", "/pos?hizli=1", "/pos?hizli=1"],
    [true, "tezgah", "/pos/masalar", "/pos/masalar"],
    [false, "masa", "/", "/pos/masalar"],
    [false, "masa", "/pos", "/pos/masalar"],
    [false, "masa", "/pos?hizli=1", "/pos?hizli=1"],
    [false, "masa", "/pos/masalar", "/pos/masalar"],
    [false, "tezgah", "/", "/pos"],
    [false, "tezgah", "/pos", "/pos"],
    [false, "tezgah", "/pos?hizli=1", "/pos?hizli=1"],
    [false, "tezgah", "/pos/masalar", "/pos/masalar"],
  ];

  it.each(cases)(
    "locked %s, %s, from %s ends on %s",
    async (locked, mode, url, final) => {
      const r = await start(locked, mode, url);
      if (locked) {
        // Nothing guarded is asked before the login, and the page waits for it.
        expect(r.before).toEqual(SESSION);
        expect(r.mountedBefore).toBe(false);
      } else {
        expect(r.before).toEqual([...SESSION, ...READS]);
        expect(r.mountedBefore).toBe(true);
      }
      expect(r.lockedCalls).toEqual([]);
      // Every login ends a lock: the reads run again after it.
      expect(r.after).toEqual(READS);
      expect(r.onceCount).toBe(1);
      expect(r.final).toBe(final);
    },
  );

  it("keeps a start without a database on its screen, reading nothing more and opening no home screen", async () => {
    const calls = program({
      has_config: true,
      close_splashscreen: null,
      pos_pin_required: false,
      pos_staff_active: null,
      pos_missing_database: {
        folder: "/veri",
        db_path: "/veri/pos.db",
        backups: [],
      },
    });
    const { startShell } = await import("$lib/shell/start.svelte");
    const routes: string[] = [];
    let onceCount = 0;
    const r = await startShell({
      location: () => ({ pathname: "/", search: "" }),
      goto: async (p) => void routes.push(p),
      startOnce: () => onceCount++,
    });
    expect(r).toMatchObject({ paired: true, waiting: true });
    expect(routes).toEqual(["/veritabani"]);
    expect(onceCount).toBe(0);
    expect(calls.map((c) => c.name).filter((n) => READS.includes(n))).toEqual(
      [],
    );
  });

  it("sends an unpaired device to the wizard without reading the session", async () => {
    const calls = program({ has_config: false, close_splashscreen: null });
    const { startShell } = await import("$lib/shell/start.svelte");
    const routes: string[] = [];
    const r = await startShell({
      location: () => ({ pathname: "/", search: "" }),
      goto: async (p) => void routes.push(p),
      startOnce: () => {},
    });
    expect(r.paired).toBe(false);
    expect(routes).toEqual(["/onboarding"]);
    expect(calls.map((c) => c.name)).not.toContain("pos_pin_required");
  });
});
