import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

let api: typeof import("$lib/commands/api");
let manifest: typeof import("$lib/commands/manifest");

beforeEach(async () => {
  vi.resetModules();
  api = await import("$lib/commands/api");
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
