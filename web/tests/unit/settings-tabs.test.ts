import { printKindLabel, printTargetLabel } from "$lib/labels";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "svelte/server";
import StaffRow from "$lib/settings/StaffRow.svelte";
import type { Config, Staff } from "$lib/commands/types";
import {
  auditActionLabel,
  auditReference,
  auditTime,
  auditValue,
} from "$lib/settings/audit";
import {
  businessFormHint,
  businessPrinterChoices,
  printerTargetOf,
} from "$lib/settings/businesses";
import {
  syncBadgeLabel,
  syncBadgeTone,
  syncStateText,
  targetWarning,
} from "$lib/settings/connection";
import {
  cloudChoices,
  cloudIdOf,
  initials,
  limitFields,
  limitsFrom,
  locksAtSync,
  permissionArgs,
  pinFromKeypad,
  type CloudUser,
} from "$lib/settings/staff";
import { normaliseConfig } from "$lib/settings/values";
import { relativeTime } from "$lib/time";
import { program, text } from "./fixtures";

const WEAK =
  "Bu PIN çok kolay tahmin edilir (ör. 0000, 1111, 1234). Farklı bir PIN seçin.";

const member = (over: Partial<Staff> = {}): Staff => ({
  id: 7,
  name: "Ayşe",
  role: "kasiyer",
  is_active: true,
  can_void: null,
  can_reports: true,
  can_close_day: false,
  comp_limit_cents: null,
  discount_max_pct: null,
  cloud_user_id: null,
  ...over,
});

describe("cashier PINs from the keypad", () => {
  it.each([
    [0, { error: WEAK }],
    [1234, { error: WEAK }],
    [9876, { error: WEAK }],
    [7777, { error: WEAK }],
    [123, { error: WEAK }], // padded to 0123, a run
    [12, { pin: "0012" }],
    [1357, { pin: "1357" }],
    [12.9, { pin: "0012" }],
    [12345, { error: "PIN 4 haneli olmalı" }],
  ])("%s", (typed, want) => {
    expect(pinFromKeypad(typed)).toEqual(want);
  });
});

describe("the limit fields", () => {
  const comp =
    "İkram limiti geçerli bir pozitif tutar olmalı (sınırsız için boş bırakın)";
  const pct = "İndirim yüzdesi 0-100 arasında olmalı";
  it.each([
    ["", "", { compLimitCents: null, discountMaxPct: null }],
    ["  ", null, { compLimitCents: null, discountMaxPct: null }],
    ["0", "", { error: comp }],
    ["-5", "", { error: comp }],
    ["abc", "", { error: comp }],
    [12.345, 10, { compLimitCents: 1235, discountMaxPct: 10 }],
    ["150,5", "0", { compLimitCents: 15050, discountMaxPct: 0 }],
    ["", 100, { compLimitCents: null, discountMaxPct: 100 }],
    ["", 101, { error: pct }],
    ["", "-1", { error: pct }],
    ["50", 101, { error: pct }],
  ] as const)("İkram %j, İndirim %j", (c, d, want) => {
    expect(limitsFrom(c, d)).toEqual(want);
  });

  it("starts from the stored limits in lira and percent", () => {
    expect(
      limitFields(member({ comp_limit_cents: 2550, discount_max_pct: 15 })),
    ).toEqual({ comp: "25.5", discount: "15" });
    expect(limitFields(member())).toEqual({ comp: "", discount: "" });
  });
});

describe("the permission lists", () => {
  it("send the changed value and the two others as stored", () => {
    const m = member();
    expect(permissionArgs(m, "can_void", "true")).toEqual({
      id: 7,
      canVoid: true,
      canReports: true,
      canCloseDay: false,
    });
    expect(permissionArgs(m, "can_reports", "")).toEqual({
      id: 7,
      canVoid: null,
      canReports: null,
      canCloseDay: false,
    });
    expect(
      permissionArgs(
        member({ can_reports: undefined }),
        "can_close_day",
        "true",
      ),
    ).toEqual({ id: 7, canVoid: null, canReports: null, canCloseDay: true });
  });
});

describe("the cloud link", () => {
  const users: CloudUser[] = [
    { id: 3, name: "Ayşe K.", email: "ayse@ornek.com", is_active: true },
    { id: 4, name: "", email: "mert@ornek.com", is_active: false },
  ];

  it("lists unlinked, the cloud users and a linked id the cloud lacks", () => {
    expect(cloudChoices(member({ cloud_user_id: 9 }), users)).toEqual([
      { value: "", label: "Bağsız (yalnız yerel)" },
      { value: "3", label: "Ayşe K." },
      { value: "4", label: "mert@ornek.com · pasif" },
      { value: "9", label: "#9 · bulutta yok" },
    ]);
    expect(cloudChoices(member({ cloud_user_id: 3 }), users)).toHaveLength(3);
  });

  it.each([
    [{ cloud_user_id: 3 }, false],
    [{ cloud_user_id: 4 }, true],
    [{ cloud_user_id: 9 }, true],
    [{ cloud_user_id: 4, is_active: false }, false],
    [{ cloud_user_id: null }, false],
  ])("warns of the lock at sync for %j: %s", (over, warned) => {
    expect(locksAtSync(member(over), users)).toBe(warned);
  });

  it("sends a numeric id as a number and unlinking as null", () => {
    expect(cloudIdOf("3")).toBe(3);
    expect(cloudIdOf("")).toBeNull();
    expect(initials("  çağla")).toBe("ÇA");
  });
});

describe("a staff row", () => {
  const users: CloudUser[] = [
    { id: 4, name: "Mert", email: "", is_active: false },
  ];
  const row = (m: Staff, cloud: CloudUser[] = []) =>
    text(
      render(
        StaffRow as never,
        {
          props: {
            member: m,
            cloudUsers: cloud,
            busy: false,
            run: async () => true,
            onresetpin: () => {},
          },
        } as never,
      ).body,
    );

  it("offers a manager neither permissions nor limits", () => {
    const shown = row(member({ role: "yonetici", name: "deniz" }));
    expect(shown).toMatch(/^DE deniz Yönetici PIN Sıfırla Pasifleştir$/);
  });

  it("offers a cashier the three lists and the limits, and no cloud link without cloud users", () => {
    const shown = row(member());
    expect(shown).toContain("Yetkiler: İade/İptal");
    expect(shown).toContain("Gün Kapatma");
    expect(shown).toContain("Onaysız üst sınır: İkram (₺) İndirim (%) Kaydet");
    expect(shown).not.toContain("Bulut kimliği:");
  });

  it("warns of an active member linked to an inactive cloud user, not of an inactive member", () => {
    const linked = member({ cloud_user_id: 4 });
    expect(row(linked, users)).toContain("Mert · pasif");
    expect(row(linked, users)).toContain(
      "Bulutta pasif → senkronda kilitlenecek",
    );
    const off = row({ ...linked, is_active: false }, users);
    expect(off).toContain("Pasif PIN Sıfırla Aktifleştir");
    expect(off).not.toContain("senkronda kilitlenecek");
  });
});

describe("the new business form", () => {
  it.each([
    ["", "", "Eklemek için ad ve kısa kod girin."],
    ["  ", " ", "Eklemek için ad ve kısa kod girin."],
    ["", "A", "Eklemek için bir ad girin."],
    [
      "Kahveci",
      "",
      "Eklemek için 1-2 karakterlik bir kısa kod girin (A / B gibi).",
    ],
    [
      "Kahveci",
      "ABC",
      "Eklemek için 1-2 karakterlik bir kısa kod girin (A / B gibi).",
    ],
    ["Kahveci", " K ", null],
    ["Kahveci", "KB", null],
  ])("name %j, code %j", (name, code, hint) => {
    expect(businessFormHint(name, code)).toBe(hint);
  });

  it("offers the configured printers by target, the default as none", () => {
    expect(businessPrinterChoices({ printers: [] })).toEqual([]);
    const printers = [
      { label: "Bar Yazıcı", target: "bar", is_default: false },
      { label: null, target: "pasta_bar", is_default: true },
    ] as unknown as Config["printers"];
    expect(businessPrinterChoices({ printers })).toEqual([
      { value: "", label: "Varsayılan yazıcı" },
      { value: "bar", label: "Bar Yazıcı" },
      { value: "pasta_bar", label: "pasta_bar" },
    ]);
    expect(printerTargetOf("  ")).toBeNull();
    expect(printerTargetOf(" bar ")).toBe("bar");
  });
});

describe("the sync card", () => {
  const base = {
    pending: 0,
    online: false,
    last_error: null as string | null,
    blocked: 0,
    blocked_reason: null as string | null,
  };
  it.each([
    [
      { blocked: 2, blocked_reason: "lisans yok" },
      "2 kayıt yetki bekliyor — lisans yok",
      "neutral",
      "ÇEVRİMDIŞI",
    ],
    [
      { blocked: 2, pending: 5 },
      "2 kayıt yetki bekliyor — cihaz yetkisi kapalı",
      "amber",
      "ÇEVRİMDIŞI",
    ],
    [
      { blocked: 1, online: true },
      "1 kayıt yetki bekliyor — cihaz yetkisi kapalı",
      "green",
      "ÇEVRİMİÇİ",
    ],
    [{ pending: 3, online: true }, "3 kayıt bekliyor", "amber", "ÇEVRİMİÇİ"],
    [
      { pending: 3, last_error: "zaman aşımı" },
      "3 kayıt bekliyor",
      "red",
      "ÇEVRİMDIŞI",
    ],
    [{ online: true }, "Senkron", "green", "ÇEVRİMİÇİ"],
    [{ online: true, last_error: "kısmi" }, "Senkron", "green", "ÇEVRİMİÇİ"],
    [
      { last_error: "bağlantı reddedildi" },
      "Bağlantı yok",
      "red",
      "ÇEVRİMDIŞI",
    ],
    [{}, "Çevrimdışı", "neutral", "ÇEVRİMDIŞI"],
  ])("%j", (over, text, tone, label) => {
    const s = { ...base, ...over };
    expect([syncStateText(s), syncBadgeTone(s), syncBadgeLabel(s)]).toEqual([
      text,
      tone,
      label,
    ]);
  });

  it("warns of a target other than the kitchen", () => {
    expect(targetWarning("kitchen")).toBeNull();
    expect(targetWarning("bar")).toMatch(/^Bu cihaz "bar" hedefiyle bağlı — /);
    expect(targetWarning("")).toMatch(/^Bu cihaz "kasa\/tezgah" hedefiyle/);
  });
});

describe("the audit log", () => {
  it.each([
    ["reopen_session", "Adisyon yeniden açıldı"],
    ["write_off_session", "Kayba yazıldı"],
    ["change_payment", "Ödeme tipi düzeltildi"],
    ["void_item", "Kalem iptal"],
    ["session.guests_updated", "Kişi sayısı değişti"],
    ["ar_set_credit_limit", "Cari limit değişti"],
    ["manager_override", "Yönetici onayı"],
    ["expense_cancel", "Gider iptal edildi"],
    ["ar_debit", "Cari borç kaydı"],
    ["reopen_day", "Gün yeniden açıldı"],
    ["a_kind_of_a_newer_version", "Diğer işlem"],
  ])("%s", (action, label) => {
    expect(auditActionLabel(action)).toBe(label);
  });

  it.each([
    ["ar_debit", "1250.75", "1.250,75 ₺"],
    ["shift_handover", "-3", "-3,00 ₺"],
    ["reopen_session", "closed", "Kapalı"],
    ["reopen_day", "open", "Açık"],
    ["mark_counter_paid", "unpaid", "Ödenmedi"],
    ["change_payment", "kart", "Kart"],
    ["tip_distribution", "12.5|Ayşe", "Ayşe · 12,50 ₺"],
    [
      "cash_movement_edit",
      "-12.5 TL · Tedarikçi · —",
      "-12,50 ₺ · Tedarikçi · —",
    ],
    ["session.guests_updated", "4", "4"],
    ["cross_business_amend", "", null],
  ])("shows %s's value %j as %j", (action, value, shown) => {
    expect(auditValue(action, value)).toBe(shown);
  });

  it("leaves a row's uuid out of the reference and keeps a readable one", () => {
    expect(auditReference("3f2b8c1e-9a4d-4e21-8b7f-0c5d6e7f8a9b")).toBeNull();
    expect(auditReference("Masa 5")).toBe("Masa 5");
    expect(auditReference(null)).toBeNull();
  });

  it("reads the time as day, short month, hour and minute", () => {
    const at = new Date(2026, 11, 6, 9, 5).toISOString();
    expect(auditTime(at)).toMatch(/^06 Ara 09:05$/);
    expect(auditTime("dün")).toBe("dün");
  });
});

describe("relative times of the advanced tab", () => {
  const now = Date.parse("2026-03-01T12:00:00Z");
  it.each([
    [59, "59sn önce"],
    [60, "1dk önce"],
    [3599, "59dk önce"],
    [3600, "1sa önce"],
    [86399, "23sa önce"],
    [86400, "1gün önce"],
  ])("%i s", (seconds, text) => {
    expect(relativeTime(new Date(now - seconds * 1000), now)).toBe(text);
  });
});

describe("the configuration save's rules", () => {
  it.each([
    [
      { poll_interval_ms: 100, heartbeat_interval_ms: 1000, width: 20 },
      [500, 5000, 32],
    ],
    [
      { poll_interval_ms: 1500.6, heartbeat_interval_ms: 45000, width: 42.4 },
      [1501, 45000, 42],
    ],
    [
      { poll_interval_ms: "x", heartbeat_interval_ms: null, width: undefined },
      [2000, 30000, 80],
    ],
    [
      { poll_interval_ms: "", heartbeat_interval_ms: "6000", width: 100 },
      [2000, 6000, 100],
    ],
  ])("%j", (given, [poll, heartbeat, width]) => {
    const out = normaliseConfig({ target: "kitchen", ...given });
    expect(out).toEqual({
      target: "kitchen",
      poll_interval_ms: poll,
      heartbeat_interval_ms: heartbeat,
      width,
    });
  });
});

const stored: Config = {
  api_base: "https://bulut.ornek",
  tenant_id: "t1",
  target: "kitchen",
  printer: { type: "dry_run" },
  printers: [
    {
      label: "Mutfak",
      target: "kitchen",
      is_default: true,
      config: { type: "network", address: "10.0.0.5", port: 9100 },
    },
  ],
  poll_interval_ms: 300,
  heartbeat_interval_ms: 30000,
  charset: "PC857",
  width: 48,
  dry_run: false,
  paused: false,
};

describe("the printer tab's save", () => {
  beforeEach(() => vi.resetModules());
  afterEach(() => vi.unstubAllGlobals());

  const added = {
    label: "Bar",
    target: "bar",
    is_default: true,
    config: { type: "network" as const, address: "127.0.0.1", port: 9101 },
  };

  async function screen(answers: Record<string, unknown>) {
    const calls = program({ pos_get_settings: {}, ...answers });
    const state = await import("$lib/settings/page-state.svelte");
    const { toasts } = await import("$lib/stores/toasts.svelte");
    await state.loadSettingsPage();
    return { calls, state, toasts };
  }

  it("saves the read record normalised and keeps it as the stored one", async () => {
    const { calls, state, toasts } = await screen({
      get_config: structuredClone(stored),
      save_config: null,
    });
    state.page.config!.printers.push(added);
    state.page.config!.width = 20;
    await state.saveConfig();
    const sent = calls.find((c) => c.name === "save_config")!.args
      .newConfig as Config;
    expect(sent.printers.map((p) => p.target)).toEqual(["kitchen", "bar"]);
    expect([sent.poll_interval_ms, sent.width]).toEqual([500, 32]);
    expect(state.page.savedConfig?.width).toBe(32);
    expect(toasts.map((t) => t.msg)).toContain(
      "Bağlantı/yazıcı ayarları kaydedildi, agent yeniden başlatıldı",
    );
  });

  it.each([
    [
      "fails",
      () => {
        throw "disk okunamadı";
      },
      "disk okunamadı",
    ],
    ["answers null", null, "kayıtlı yapılandırma yok"],
  ])("never saves the fallback while get_config %s", async (_, answer, why) => {
    const { calls, state, toasts } = await screen({
      get_config: answer,
      save_config: null,
    });
    expect(state.page.config).not.toHaveProperty("device_token");
    expect(state.page.config?.printers).toEqual([]);
    await state.saveConfig();
    expect(calls.filter((c) => c.name === "get_config")).toHaveLength(2);
    expect(calls.some((c) => c.name === "save_config")).toBe(false);
    expect(toasts.map((t) => t.msg)).toContain(
      `Yapılandırma hâlâ okunamadı — kaydetme iptal edildi (varsayılanlarla üzerine yazılmasın): ${why}`,
    );
    expect(state.page.configSaving).toBe(false);
  });

  it("puts what was added on the fallback onto the stored printers once they can be read", async () => {
    let readable = false;
    const { calls, state } = await screen({
      get_config: () => {
        if (!readable) throw "meşgul";
        return structuredClone(stored);
      },
      save_config: null,
    });
    state.page.config!.printers.push(added);
    readable = true;
    await state.saveConfig();
    const sent = calls.find((c) => c.name === "save_config")!.args
      .newConfig as Config;
    expect(sent.api_base).toBe(stored.api_base);
    expect(sent.printers).toEqual([
      stored.printers[0],
      { ...added, is_default: false },
    ]);
    expect(state.page.savedConfig).not.toBeNull();
  });

  it("shows a refused save's text alone and keeps the stored record", async () => {
    const { state, toasts } = await screen({
      get_config: structuredClone(stored),
      save_config: () => {
        throw "bu işlem için yönetici yetkisi gerekir";
      },
    });
    state.page.config!.width = 40;
    await state.saveConfig();
    expect(toasts.map((t) => t.msg)).toContain(
      "bu işlem için yönetici yetkisi gerekir",
    );
    expect(state.page.savedConfig?.width).toBe(48);
  });
});

describe("the recent print jobs", () => {
  it.each([
    ["order_ticket", "kitchen", "Mutfak fişi", "Mutfak"],
    ["bill", "cashier", "Hesap", "Kasa / Tezgah"],
    ["test", "bar", "Test fişi", "Bar"],
    ["a_newer_kind", "terrace", "Yazdırma işi", "terrace"],
  ])("%s to %s reads %s → %s", (kind, target, kindText, targetText) => {
    expect(printKindLabel(kind)).toBe(kindText);
    expect(printTargetLabel(target)).toBe(targetText);
  });
});
