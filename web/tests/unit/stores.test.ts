import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { program } from "./fixtures";

beforeEach(() => vi.resetModules());
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("toasts", () => {
  it("keeps one toast for the same text and restarts its timer", async () => {
    vi.useFakeTimers();
    const { showToast, toasts } = await import("$lib/stores/toasts.svelte");
    showToast("err", "kağıt bitti");
    vi.advanceTimersByTime(9000);
    showToast("err", "kağıt bitti");
    expect(toasts).toHaveLength(1);
    vi.advanceTimersByTime(9000);
    expect(toasts).toHaveLength(1);
    vi.advanceTimersByTime(1000);
    expect(toasts).toHaveLength(0);
  });

  it("removes ok toasts after 4 s, and never a sticky one", async () => {
    vi.useFakeTimers();
    const { showToast, toasts } = await import("$lib/stores/toasts.svelte");
    showToast("ok", "kaydedildi");
    showToast("err", "elle kapat", { sticky: true });
    vi.advanceTimersByTime(4000);
    expect(toasts.map((t) => t.msg)).toEqual(["elle kapat"]);
    vi.advanceTimersByTime(60_000);
    expect(toasts).toHaveLength(1);
  });

  it("drops the oldest non-sticky toast for a sixth, or the oldest of all when all are sticky", async () => {
    const { showToast, toasts, dismissToast } =
      await import("$lib/stores/toasts.svelte");
    showToast("err", "s1", { sticky: true });
    for (const m of ["a", "b", "c", "d", "e"]) showToast("ok", m);
    expect(toasts.map((t) => t.msg)).toEqual(["s1", "b", "c", "d", "e"]);
    for (const t of [...toasts]) dismissToast(t.id);
    for (const m of ["1", "2", "3", "4", "5", "6"])
      showToast("err", m, { sticky: true });
    expect(toasts.map((t) => t.msg)).toEqual(["2", "3", "4", "5", "6"]);
  });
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

describe("business day", () => {
  it("keeps the friendly failure and retries once after five seconds", async () => {
    vi.useFakeTimers();
    let fail = true;
    const calls = program({
      pos_day_current: () => (fail ? Promise.reject("açık gün yok") : null),
    });
    const d = await import("$lib/stores/day.svelte");
    await d.loadDay();
    expect(d.dayStore.error).toBe(
      "Gün açık değil. Önce Gün ekranından günü açın.",
    );
    await d.loadDay(); // a second failure does not schedule a second retry
    fail = false;
    await vi.advanceTimersByTimeAsync(5000);
    expect(d.dayStore).toEqual({ current: null, loaded: true, error: null });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(calls.filter((c) => c.name === "pos_day_current")).toHaveLength(3);
  });

  it("a read after the day changed is not answered by the earlier one", async () => {
    let open: { id: number; z_no: number } | null = null;
    let answer: (() => void) | null = null;
    const calls = program({
      pos_day_current: () =>
        new Promise((resolve) => {
          const now = open;
          answer = () => resolve(now);
        }),
    });
    const d = await import("$lib/stores/day.svelte");
    const first = d.loadDay();
    open = { id: 7, z_no: 1 }; // the day is opened while the first read is on its way
    const fresh = d.loadDay(true);
    answer!();
    await first;
    expect(d.dayStore.current).toBeNull();
    await vi.waitFor(() => expect(calls).toHaveLength(2));
    answer!();
    await fresh;
    expect(d.dayStore.current).toEqual({ id: 7, z_no: 1 });
    // Within the two seconds a plain read still shares the last answer.
    await d.loadDay();
    expect(calls).toHaveLength(2);
  });

  it.each([
    [
      "an open day of yesterday",
      { opened_at: "2024-05-09T22:00:00", closed_at: null },
      true,
    ],
    [
      "an open day of today",
      { opened_at: "2024-05-10T08:00:00", closed_at: null },
      false,
    ],
    [
      "a closed day of yesterday",
      { opened_at: "2024-05-09T08:00:00", closed_at: "2024-05-09T23:00:00" },
      false,
    ],
    ["an unreadable time", { opened_at: "dün", closed_at: null }, false],
  ])("%s is stale: %s", async (_name, day, stale) => {
    const d = await import("$lib/stores/day.svelte");
    d.dayStore.current = { id: 1, z_no: 1, ...day };
    expect(d.isDayStale(new Date("2024-05-10T12:00:00"))).toBe(stale);
  });
});

describe("settings and work mode", () => {
  it("shares a read in flight and keeps the answer", async () => {
    const calls = program({ pos_get_settings: { pos_mode: "masa" } });
    const s = await import("$lib/stores/settings.svelte");
    const a = s.refreshSettings();
    expect(s.refreshSettings()).toBe(a);
    await a;
    expect(s.settingsStore.value?.pos_mode).toBe("masa");
    expect(calls).toHaveLength(1);
    s.setPosMode("masa");
    expect([s.homeRoute(), s.homeLabel()]).toEqual([
      "/pos/masalar",
      "Masalara Dön",
    ]);
    s.setPosMode("tezgah");
    expect([s.homeRoute(), s.homeLabel()]).toEqual(["/pos", "Yeni Sipariş"]);
  });

  it("capabilities stay on until a read succeeds and keep their values on failure", async () => {
    let answer: unknown = () => Promise.reject("x");
    program({
      pos_get_capabilities: (...a: unknown[]) =>
        typeof answer === "function" ? (answer as Function)(...a) : answer,
    });
    const c = await import("$lib/stores/capabilities.svelte");
    await c.loadCapabilities();
    expect(Object.values(c.capabilitiesStore).every(Boolean)).toBe(true);
    answer = {
      cap_reports: false,
      cap_stock: false,
      cap_menu_edit: true,
      cap_discount: true,
      cap_void: true,
    };
    await c.loadCapabilities();
    expect([c.capReports(), c.capStock()]).toEqual([false, false]);
    answer = () => Promise.reject("x");
    await c.loadCapabilities();
    expect(c.capReports()).toBe(false);
  });
});

describe("businesses", () => {
  const biz = (id: number, sort_order: number, is_active = true) => ({
    id,
    name: `B${id}`,
    short_code: `K${id}`,
    color: null,
    is_active,
    sort_order,
  });

  it("the default business is the first active one by order, else 1", async () => {
    const b = await import("$lib/stores/business.svelte");
    expect(b.defaultBusinessId([])).toBe(1);
    expect(b.defaultBusinessId([biz(2, 1, false)])).toBe(1);
    expect(b.defaultBusinessId([biz(4, 2), biz(3, 1), biz(2, 1)])).toBe(2);
  });

  it.each([
    [
      "one food business takes the drink",
      [{ business_id: 2 }, { business_id: 3, is_drink: true }],
      [2, 2],
    ],
    [
      "several food businesses leave the drink its own",
      [
        { business_id: 2 },
        { business_id: 3 },
        { business_id: 4, is_drink: true },
      ],
      [2, 3, 4],
    ],
    [
      "drinks only go to the default",
      [{ business_id: 3, is_drink: true }, { is_drink: true }],
      [9, 9],
    ],
    [
      "a line without a business is the default's",
      [{ business_id: null }, { is_drink: true }],
      [9, 9],
    ],
  ])("%s", async (_name, lines, ids) => {
    const b = await import("$lib/stores/business.svelte");
    expect(b.assignLineBusinesses(lines, 9)).toEqual(ids);
  });

  it("is a drink category by Turkish name or the bar station", async () => {
    const b = await import("$lib/stores/business.svelte");
    expect(b.isDrinkCategory("SICAK İÇECEKLER", null)).toBe(true);
    expect(b.isDrinkCategory("Meşrubat", "mutfak")).toBe(true);
    expect(b.isDrinkCategory("Tatlı", "bar")).toBe(true);
    expect(b.isDrinkCategory("Kebap", "mutfak")).toBe(false);
  });

  it("sums the lines per business only with several businesses", async () => {
    program({
      pos_business_list: [biz(1, 1), { ...biz(2, 2), color: "#ff0000" }],
      pos_business_is_multi: true,
    });
    const b = await import("$lib/stores/business.svelte");
    expect(b.businessTotals([{ business_id: 1 }], () => 1)).toEqual([]);
    await b.loadBusinesses();
    const lines = [
      { business_id: 2, amount: 10 },
      { business_id: 1, amount: 5 },
      { business_id: 1, amount: 2, is_drink: true }, // food of two businesses: the drink stays with its own
    ];
    expect(b.businessTotals(lines, (l) => l.amount)).toEqual([
      { id: 1, code: "K1", name: "B1", color: "#888888", total: 7 },
      { id: 2, code: "K2", name: "B2", color: "#ff0000", total: 10 },
    ]);
    expect([
      b.businessColor(2),
      b.businessShortCode(1),
      b.businessName(7),
    ]).toEqual(["#ff0000", "K1", "Atanmamış"]);
  });
});

describe("overdue queue", () => {
  const settings = {
    notify_enabled: true,
    notify_minutes: 5,
    notify_sound: false,
  };
  const order = (
    order_local_id: number,
    minutesAgo: number,
    queue_status = "beklemede",
  ) => ({
    order_local_id,
    queue_no: order_local_id + 100,
    queue_status,
    created_at: new Date(
      Date.parse("2024-05-10T12:00:00Z") - minutesAgo * 60_000,
    ).toISOString(),
    customer_name: order_local_id === 1 ? "Ali" : null,
  });
  const now = Date.parse("2024-05-10T12:00:00Z");

  it("announces an order at exactly the threshold once, and again after it waits anew", async () => {
    const q = await import("$lib/stores/queue-alert.svelte");
    const { toasts } = await import("$lib/stores/toasts.svelte");
    q.checkQueueAlerts([order(1, 5), order(2, 4)], settings, now);
    expect(toasts.map((t) => t.msg)).toEqual([
      "Sıra #101 5 dk'dır bekliyor — Ali",
    ]);
    expect({ ...q.queueAlertStore }).toEqual({
      visible: true,
      count: 1,
      msg: "1 sipariş 5 dakikadır bekliyor.",
    });

    q.dismissQueueAlert();
    q.checkQueueAlerts([order(1, 6), order(2, 4)], settings, now);
    expect(toasts).toHaveLength(1);
    expect(q.queueAlertStore.visible).toBe(false);

    q.checkQueueAlerts([order(1, 7, "hazir"), order(2, 5)], settings, now);
    expect(toasts.map((t) => t.msg)).toContain(
      "Sıra #102 5 dk'dır bekliyor — İsimsiz",
    );
    expect(q.queueAlertStore.visible).toBe(true);

    q.checkQueueAlerts([order(1, 8), order(2, 6)], settings, now);
    expect(toasts.filter((t) => t.msg.startsWith("Sıra #101"))).toHaveLength(1); // re-armed, not added
    expect(q.queueAlertStore.msg).toBe(
      "2 sipariş 5 dakikadan uzun süredir bekliyor.",
    );
  });

  it("hides the banner without settings or with notices off", async () => {
    const q = await import("$lib/stores/queue-alert.svelte");
    q.checkQueueAlerts([order(1, 9)], settings, now);
    q.checkQueueAlerts(
      [order(1, 9)],
      { ...settings, notify_enabled: false },
      now,
    );
    expect(q.queueAlertStore.visible).toBe(false);
    q.checkQueueAlerts([], settings, now);
    expect(q.queueAlertStore.count).toBe(0);
  });
});

describe("coupon entry", () => {
  async function couponState() {
    const { CouponState } = await import("$lib/stores/coupon.svelte");
    const { pos } = await import("$lib/commands/api");
    return new CouponState({ commands: pos });
  }
  const line = (qty: number, name = "Adana") => ({
    menu_item_id: 1,
    name,
    qty,
    unit_price: 100,
    modifiers: [],
    line_note: null,
    station: "mutfak",
  });

  it("drops an applied coupon when a quantity changes, not when lines are reordered", async () => {
    const coupon = {
      campaign_id: 1,
      campaign_name: "Yaz",
      discount_cents: 500,
    };
    const calls = program({ pos_coupon_validate: { ok: true, coupon } });
    const c = await couponState();
    c.code = " YAZ10 ";
    await c.apply([line(1), line(2, "Ayran")]);
    expect(c.applied).toEqual(coupon);
    expect(calls[0].args).toMatchObject({ code: "YAZ10", posRef: c.posRef });
    c.checkStale([line(2, "Ayran"), line(1)]);
    expect(c.applied).toEqual(coupon);
    c.checkStale([line(2, "Ayran"), line(3)]);
    expect(c.applied).toBeNull();
    expect(c.error).toBe("Sepet değişti — kupon tekrar uygulanmalı.");
  });

  it.each([
    [
      "an answer without a coupon",
      { ok: false, error: "Kupon geçersiz." },
      "Kupon geçersiz.",
    ],
    ["an answer without a text", { ok: false }, "Kupon uygulanamadı."],
    [
      "a failure",
      () => Promise.reject("connection refused"),
      "Sunucuya ulaşılamadı.",
    ],
  ])("%s sets the error", async (_name, answer, error) => {
    program({ pos_coupon_validate: answer });
    const c = await couponState();
    c.code = "X";
    await c.apply([line(1)]);
    expect(c.applied).toBeNull();
    expect(c.error?.startsWith(error)).toBe(true);
  });

  it("asks for a basket first, and reset renews the reference", async () => {
    const calls = program({});
    const c = await couponState();
    c.code = "X";
    await c.apply([]);
    expect(c.error).toBe("Önce sepete ürün ekleyin.");
    const ref = c.posRef;
    c.reset();
    expect([c.code, c.error, c.posRef === ref]).toEqual(["", null, false]);
    expect(calls).toHaveLength(0);
  });
});

describe("update state", () => {
  it("offers a found update, counts its download progress and restarts", async () => {
    const u = await import("$lib/stores/update.svelte");
    const relaunch = vi.fn(async () => {});
    u.setUpdater({
      check: async () => ({
        version: "0.9.3",
        currentVersion: "0.9.2",
        notes: "düzeltmeler",
      }),
      downloadAndInstall: async (_u, on) => {
        on({ event: "Started", contentLength: 200 });
        on({ event: "Progress", chunkLength: 50 });
        expect(u.updateProgress()).toBe(25);
        on({ event: "Progress", chunkLength: 250 });
        expect(u.updateProgress()).toBe(100);
        on({ event: "Finished" });
        expect(u.updateStore.phase).toBe("installing");
      },
      relaunch,
    });
    expect(await u.checkForUpdate()).toBe(true);
    expect(u.shouldOfferUpdate()).toBe(true);
    await u.installUpdate();
    expect(u.updateStore.phase).toBe("ready");
    expect(relaunch).toHaveBeenCalledOnce();
  });

  it("shows a failed check only when the user asked, and a deferred update is not offered", async () => {
    const u = await import("$lib/stores/update.svelte");
    u.setUpdater({
      check: async () => Promise.reject("imza doğrulanamadı"),
      downloadAndInstall: async () => {},
      relaunch: async () => {},
    });
    expect(await u.checkForUpdate({ silent: true })).toBe(false);
    expect(u.updateStore.phase).toBe("idle");
    expect(await u.checkForUpdate({ silent: false })).toBe(false);
    expect([u.updateStore.phase, u.updateStore.error]).toEqual([
      "error",
      "imza doğrulanamadı",
    ]);
    u.setUpdater({
      check: async () => ({ version: "1.0.0" }),
      downloadAndInstall: async () => {},
      relaunch: async () => {},
    });
    await u.checkForUpdate();
    u.deferUpdate();
    expect(u.shouldOfferUpdate()).toBe(false);
  });
});
