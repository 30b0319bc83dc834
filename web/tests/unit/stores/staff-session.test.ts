import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { program } from "../fixtures";

beforeEach(() => vi.resetModules());
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("cashier session", () => {
  it.each([
    ["POS_ERR:WRONG_PIN:PIN hatalı", "wrong_pin", "PIN hatalı"],
    [
      "POS_ERR:PIN_THROTTLED:çok fazla hatalı deneme — 30 sn bekleyin",
      "throttled",
      "Çok fazla deneme yapıldı — bir süre bekleyip tekrar deneyin.",
    ],
    ["yanlış PIN", "wrong_pin", "PIN hatalı"],
    [
      "Lütfen bekleyin",
      "throttled",
      "Çok fazla deneme yapıldı — bir süre bekleyip tekrar deneyin.",
    ],
    [
      "bağlantı koptu",
      "network",
      "Sunucuya ulaşılamadı — bağlantıyı kontrol edip tekrar deneyin.",
    ],
    [
      "HTTP 500",
      "network",
      "Sunucuya ulaşılamadı — bağlantıyı kontrol edip tekrar deneyin.",
    ],
    [
      "Komut bulunamadı: pos_staff_login",
      "server",
      "Giriş yapılamadı — sunucu bir hata döndürdü. Tekrar deneyin.",
    ],
  ])("a login failing with %j is %s", async (err, reason, message) => {
    program({ pos_staff_login: () => Promise.reject(err) });
    const { loginStaff, staffSessionStore } =
      await import("$lib/stores/staff-session.svelte");
    expect(await loginStaff(1, "1111")).toEqual({ ok: false, reason, message });
    expect(staffSessionStore.active).toBeNull();
  });

  it("logs in, locks and loads again", async () => {
    let active: unknown = null;
    const calls = program({
      pos_pin_required: true,
      pos_staff_active: () => active,
      pos_staff_login: (a: { staffId: number }) =>
        (active = { id: a.staffId, name: "Ayşe", role: "yonetici" }),
      pos_staff_lock: () => (active = null),
    });
    const s = await import("$lib/stores/staff-session.svelte");
    await s.loadStaffSession();
    expect(s.staffSessionStore).toEqual({
      active: null,
      pinRequired: true,
      loaded: true,
    });
    expect(s.isLocked()).toBe(true);
    expect(await s.loginStaff(3, "1234")).toEqual({ ok: true });
    expect(s.isLocked()).toBe(false);
    await s.lockStaff();
    expect(s.isLocked()).toBe(true);
    expect(calls.find((c) => c.name === "pos_staff_login")?.args).toEqual({
      staffId: 3,
      pin: "1234",
    });
  });

  it("changes nothing when the load fails, so the screen is not locked on a guess", async () => {
    program({ pos_pin_required: true });
    const s = await import("$lib/stores/staff-session.svelte");
    await s.loadStaffSession();
    expect(s.staffSessionStore).toEqual({
      active: null,
      pinRequired: false,
      loaded: false,
    });
    expect(s.isLocked()).toBe(false);
  });
});
