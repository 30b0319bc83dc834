import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { program } from "../fixtures";

beforeEach(() => vi.resetModules());
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("sync state", () => {
  it("copies the state, reading missing counts as 0 and missing texts as null", async () => {
    program({
      pos_sync_state: { pending: 2, online: true },
      pos_business_conflict_status: [{ name: "A" }],
    });
    const s = await import("$lib/stores/sync.svelte");
    await s.refreshSync();
    expect({ ...s.syncStore }).toEqual({
      pending: 2,
      dead: 0,
      online: true,
      last_sync_at: null,
      last_error: null,
      blocked: 0,
      blocked_reason: null,
      last_error_code: null,
      clock_skew_seconds: null,
    });
    expect(s.hasBusinessConflict()).toBe(true);
  });

  it("marks the device offline with the operator's text when the read fails", async () => {
    program({ pos_sync_state: () => Promise.reject("connection refused") });
    const s = await import("$lib/stores/sync.svelte");
    s.syncStore.online = true;
    await s.refreshSync();
    expect(s.syncStore.online).toBe(false);
    expect(s.syncStore.last_error).toMatch(/^Sunucuya ulaşılamadı\./);
  });

  it.each([
    [119, false],
    [-120, true],
    [120, true],
    [null, false],
  ])("a clock skew of %s s is %s", async (skew, shown) => {
    const s = await import("$lib/stores/sync.svelte");
    s.syncStore.clock_skew_seconds = skew;
    expect(s.hasClockSkew()).toBe(shown);
  });

  it.each([
    [{ last_error_code: "suspended" }, "suspended", "İşletme Askıda"],
    [{ dead: 3, online: true }, "err", "3 gönderilemedi"],
    [{ blocked: 2, online: true }, "ok", "2 yetki bekliyor"],
    [{ pending: 4, online: true }, "amber", "4 bekliyor"],
    [{ online: true, last_error: "x" }, "amber", "Senkron (uyarı)"],
    [{ online: true }, "ok", "Senkron"],
    [{ last_error: "x" }, "err", "Bağlantı yok"],
    [{}, "neutral", "Çevrimdışı"],
  ])("the badge of %j", async (state, tone, label) => {
    const s = await import("$lib/stores/sync.svelte");
    Object.assign(s.syncStore, state);
    expect(s.syncBadge()).toMatchObject({ tone, label });
  });

  it("the badge title names the last sync, the error, the dead rows and the skew", async () => {
    const s = await import("$lib/stores/sync.svelte");
    Object.assign(s.syncStore, {
      dead: 2,
      last_error: "zaman aşımı",
      clock_skew_seconds: -300,
    });
    expect(s.syncBadge().title.split("\n")).toEqual([
      "Son senkron: -",
      "Hata: zaman aşımı",
      "2 kayıt gönderilemedi — tıklayınca yeniden kuyruğa alınır",
      "⚠ Cihaz saati sunucudan 300 sn sapmış — gün-kapanış/Z-raporu yanlış hesaplanabilir, cihaz saatini kontrol edin.",
    ]);
  });

  it("a badge click requeues the dead rows, syncs and reports", async () => {
    const calls = program({
      pos_outbox_requeue_dead: { dead: 0, pending: 2, online: true },
      pos_sync_now: { dead: 0, pending: 0, online: true },
    });
    const s = await import("$lib/stores/sync.svelte");
    const { toasts } = await import("$lib/stores/toasts.svelte");
    s.syncStore.dead = 2;
    await s.syncBadgeClick();
    expect(calls.map((c) => c.name)).toEqual([
      "pos_outbox_requeue_dead",
      "pos_sync_now",
    ]);
    expect(toasts.map((t) => t.msg)).toEqual([
      "Gönderilemeyen kayıtlar yeniden kuyruğa alındı",
      "Senkronizasyon tamamlandı",
    ]);
  });

  it("a badge click of a suspended business only says so", async () => {
    const calls = program({});
    const s = await import("$lib/stores/sync.svelte");
    const { toasts } = await import("$lib/stores/toasts.svelte");
    s.syncStore.blocked_reason = "suspended";
    await s.syncBadgeClick();
    expect(calls).toHaveLength(0);
    expect(toasts[0].msg).toBe(
      "İşletme askıya alınmıştır. Senkronizasyon engellendi.",
    );
  });
});
