import { describe, expect, it, vi } from "vitest";
import { render } from "svelte/server";
import BillActionButtons from "$lib/tables/BillActionButtons.svelte";
import {
  detailChanges,
  detailForm,
  interimAmount,
  mergeCandidates,
  reminderLocal,
  reminderUtc,
  transferTargets,
} from "$lib/tables/actions";
import type { SessionView } from "$lib/tables/bill";
import { createBillActions } from "$lib/tables/bill-actions.svelte";
import type {
  BillActionCommands,
  SessionPaymentStatus,
} from "$lib/tables/bill-action-deps";
import { createBillScreen } from "$lib/tables/bill-state.svelte";
import type { BillCommands } from "$lib/tables/bill-deps";
import { bill, table } from "./fixtures";

const status = (over: Partial<SessionPaymentStatus> = {}) => ({
  total: 200,
  prepaid: 80,
  online_paid: 0,
  remaining: 120,
  closed: false,
  ...over,
});

function setup(start: Partial<SessionView> = {}) {
  let current = bill(start);
  const screenCommands = {
    getSession: vi.fn(async () => current),
    getMenu: vi.fn(async () => ({
      categories: [],
      items: [],
      synced_at: null,
    })),
    bundleConsumption: vi.fn(async () => []),
    staffList: vi.fn(async () => []),
    sendOrder: vi.fn(async () => ({ local_order_ref: "M-1" })),
    campaignQuote: vi.fn(async () => null),
    remoteItemDupeCheck: vi.fn(async () => null),
    voidOrder: vi.fn(async () => current),
    amendOrderItem: vi.fn(async () => null),
    moveOrderItems: vi.fn(async () => null),
    listTables: vi.fn(async () => [table()]),
    reprintMasaTicket: vi.fn(async () => null),
    printBillPreview: vi.fn(async () => current),
  } satisfies BillCommands;
  const withBill = (over: Partial<SessionView>) => async () =>
    (current = { ...current, ...over });
  const commands = {
    setSessionNote: vi.fn(
      async (a: { note: string | null; remindAt: string | null }) =>
        (current = { ...current, note: a.note, note_remind_at: a.remindAt }),
    ),
    updateSessionGuests: vi.fn(
      async (a: { guestCount: number }) =>
        (current = { ...current, guest_count: a.guestCount }),
    ),
    assignSessionWaiter: vi.fn(
      async (a: { staffId: number | null }) =>
        (current = { ...current, waiter_staff_id: a.staffId }),
    ),
    staffList: vi.fn(async () => [{ id: 3, name: "Ali", role: "kasiyer" }]),
    transferSession: vi.fn(withBill({ table_id: 8, table_no: "8" })),
    mergeSessions: vi.fn(withBill({ guest_count: 4 })),
    unmergeSession: vi.fn(async () => null),
    sessionPaymentStatus: vi.fn(async () => status()),
    arListAccounts: vi.fn(async () => [
      { local_id: 4, name: "Ayşe", phone: null, balance: 0 },
    ]),
    checkDuplicateCharge: vi.fn(async () => false),
    addSessionPayment: vi.fn(async () => status({ remaining: 20 })),
    addSessionPaymentAccount: vi.fn(async () => status({ remaining: 20 })),
    writeOffSession: vi.fn(withBill({ status: "written_off" })),
    changeSessionPayment: vi.fn(withBill({})),
  } satisfies BillActionCommands;
  const toasts: { type: string; msg: string; sticky: boolean }[] = [];
  const toast = (type: "ok" | "err", msg: string, o?: { sticky?: boolean }) =>
    toasts.push({ type, msg, sticky: o?.sticky ?? false });
  const drafts = { load: () => [], save: vi.fn(), clear: vi.fn() };
  const screen = createBillScreen({
    commands: screenCommands,
    coupon: { applied: null, checkStale: vi.fn(), reset: vi.fn() },
    toast,
    dayClosed: () => false,
    loadDay: vi.fn(),
    syncNow: vi.fn(async () => true),
    drafts,
    visible: () => true,
  });
  const leave = vi.fn();
  const actions = createBillActions({ commands, screen, toast, leave });
  const opened = screen.open(10);
  return {
    screen,
    screenCommands,
    actions,
    commands,
    toasts,
    leave,
    drafts,
    opened,
  };
}

const last = (t: { toasts: { msg: string }[] }) => t.toasts.at(-1)?.msg;

describe("the reminder", () => {
  it("goes out as UTC with +00:00 and comes back as the same local minute", () => {
    const sent = reminderUtc("2026-03-01T21:30");
    expect(sent).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:00\+00:00$/);
    expect(new Date(sent!).getTime()).toBe(
      new Date(2026, 2, 1, 21, 30).getTime(),
    );
    expect(reminderLocal(sent)).toBe("2026-03-01T21:30");
  });

  it.each([
    ["", true],
    ["yarın", true],
    ["2026-03-01", false],
  ])("an empty or unreadable %j is none", (text, unreadable) => {
    // The form's value always carries a time; a stored date alone still reads.
    expect(reminderUtc(text)).toBeNull();
    if (unreadable) expect(reminderLocal(text)).toBe("");
  });
});

describe("the detail save", () => {
  const base = {
    note: "Alerji: fıstık",
    note_remind_at: "2026-03-01T18:30:00+00:00",
    guest_count: 2,
    waiter_staff_id: 3,
  };
  it.each([
    ["nothing changed", {}, {}],
    [
      "the note cleared takes the reminder with it",
      { note: "  " },
      { note: { note: null, remindAt: null } },
    ],
    [
      "a trimmed new note keeps the reminder",
      { note: " Doğum günü " },
      {
        note: { note: "Doğum günü", remindAt: "2026-03-01T18:30:00+00:00" },
      },
    ],
    ["the guests", { guests: 5 }, { guests: 5 }],
    ["guests below one are not sent", { guests: 0 }, {}],
    ["no waiter", { waiter: null }, { waiter: { staffId: null } }],
  ])("%s", (_name, over, expected) => {
    const form = { ...detailForm(base), ...over };
    expect(detailChanges(base, form)).toEqual(expected);
  });

  it("a stored reminder written with Z is no change", () => {
    const stored = { ...base, note_remind_at: "2026-03-01T18:30:00Z" };
    expect(detailChanges(stored, detailForm(stored))).toEqual({});
  });

  it("a bill without guests starts the form at one", () => {
    expect(detailForm({ ...base, guest_count: 0 }).guests).toBe(1);
  });

  it("with no change sends nothing and says it is updated", async () => {
    const t = setup({ note: "Not", guest_count: 2 });
    await t.opened;
    await t.actions.openDetail();
    expect(t.actions.state.detailStaff).toHaveLength(1);
    await t.actions.saveDetail();
    expect(t.commands.setSessionNote).not.toHaveBeenCalled();
    expect(t.commands.updateSessionGuests).not.toHaveBeenCalled();
    expect(t.commands.assignSessionWaiter).not.toHaveBeenCalled();
    expect(last(t)).toBe("Masa detayı güncellendi.");
    expect(t.actions.state.detail).toBeNull();
  });

  it("saves the parts in order; one failing is named and the dialog stays", async () => {
    const t = setup({ note: "Not", note_remind_at: "2026-03-01T18:30:00Z" });
    await t.opened;
    await t.actions.openDetail();
    const f = t.actions.state.detail!;
    f.note = "";
    f.guests = 6;
    f.waiter = 3;
    t.commands.updateSessionGuests.mockRejectedValueOnce(
      "yalnız açık adisyonun kişi sayısı değiştirilebilir",
    );
    await t.actions.saveDetail();
    expect(t.commands.setSessionNote).toHaveBeenCalledWith({
      sessionId: 10,
      note: null,
      remindAt: null,
    });
    expect(t.commands.assignSessionWaiter).toHaveBeenCalledWith({
      sessionId: 10,
      staffId: 3,
    });
    expect(t.commands.setSessionNote.mock.invocationCallOrder[0]).toBeLessThan(
      t.commands.assignSessionWaiter.mock.invocationCallOrder[0],
    );
    expect(last(t)).toBe(
      "Kısmen güncellendi — kaydedilemeyenler: kişi sayısı: yalnız açık adisyonun kişi sayısı değiştirilebilir",
    );
    expect(t.actions.state.detail).not.toBeNull();
    // Each part that went through replaced the bill.
    expect(t.screen.state.bill?.note).toBeNull();
    expect(t.screen.state.bill?.waiter_staff_id).toBe(3);
  });
});

describe("transfer and merge candidates", () => {
  const tables = [
    table({ id: 1, table_no: "1", open_session_id: 10, status: "occupied" }),
    table({ id: 2, table_no: "2", status: "available" }),
    // The cloud says another terminal holds it, but this device has no bill there.
    table({ id: 3, table_no: "3", status: "occupied" }),
    table({ id: 4, table_no: "4", open_session_id: 11, open_total: 90 }),
  ];
  it.each([
    ["transfer: free tables but its own, whatever the cloud says", "t", [2, 3]],
    ["merge: other open bills", "m", [4]],
  ])("%s", (_n, kind, ids) => {
    const got =
      kind === "t" ? transferTargets(tables, 1) : mergeCandidates(tables, 10);
    expect(got.map((t) => t.id)).toEqual(ids);
  });

  it("a transfer replaces the bill; a merge is remembered until undone", async () => {
    const t = setup();
    await t.opened;
    t.actions.openTransfer();
    await vi.waitFor(() => expect(t.screen.state.tablesLoading).toBe(false));
    await t.actions.transfer(table({ id: 8, table_no: "8" }));
    expect(t.commands.transferSession).toHaveBeenCalledWith({
      sessionId: 10,
      targetTableId: 8,
    });
    expect(t.screen.state.bill?.table_no).toBe("8");
    expect(last(t)).toBe("Adisyon Masa 8'a taşındı");

    t.actions.openMerge();
    t.actions.state.mergeAsk = table({ table_no: "6", open_session_id: 11 });
    await t.actions.merge();
    expect(t.commands.mergeSessions).toHaveBeenCalledWith({
      sourceSessionId: 11,
      targetSessionId: 10,
    });
    expect(t.actions.state.merged).toEqual({ sessionId: 11, tableNo: "6" });
    expect(t.actions.state.mergeOpen).toBe(false);

    t.commands.unmergeSession.mockRejectedValueOnce(
      "Senkronizasyon şu an çalışıyor — birkaç saniye bekleyip tekrar deneyin.",
    );
    await t.actions.unmerge();
    expect(last(t)).toBe(
      "Geri alınamadı: Senkronizasyon şu an çalışıyor — birkaç saniye bekleyip tekrar deneyin.",
    );
    expect(t.actions.state.merged).not.toBeNull();
    await t.actions.unmerge();
    expect(t.commands.unmergeSession).toHaveBeenLastCalledWith({
      mergedSessionId: 11,
    });
    expect(t.actions.state.merged).toBeNull();
    expect(last(t)).toBe("Masa 6 birleştirmesi geri alındı");
  });

  it("a failed table list says so and keeps the old one", async () => {
    const t = setup();
    await t.opened;
    t.screen.state.tables = [table({ id: 2 })];
    t.screenCommands.listTables.mockRejectedValueOnce("veritabani kilitli");
    await t.screen.loadTables();
    expect(last(t)).toBe("Masalar yüklenemedi: veritabani kilitli");
    expect(t.screen.state.tables.map((x) => x.id)).toEqual([2]);
    expect(t.screen.state.tablesLoading).toBe(false);
  });
});

describe("the interim amount", () => {
  it.each([
    ["rounded to cents", 12.345, 120, 12.35, null],
    ["a float sum", 0.1 + 0.2, 120, 0.3, null],
    ["capped at the remaining amount", 999, 120, 120, 120],
    ["no status, no cap", 999, null, 999, null],
    ["empty is 0", null, 120, 0, null],
    ["not a number is 0", Number.NaN, 120, 0, null],
  ])("%s", (_n, entered, remaining, amount, capped) => {
    expect(interimAmount(entered, remaining)).toEqual({ amount, capped });
  });

  it("999 against 120 pays 120 with a warning and leaves for the map when closed", async () => {
    const t = setup();
    await t.opened;
    await t.actions.openInterim();
    t.commands.addSessionPayment.mockResolvedValueOnce(
      status({ remaining: 0, closed: true }),
    );
    t.actions.setAmount(999);
    await t.actions.pay();
    expect(t.toasts.map((x) => x.msg)).toContain(
      "Tutar kalanı aşıyor — 120,00 ₺ olarak sınırlandı.",
    );
    expect(t.commands.addSessionPayment).toHaveBeenCalledWith(
      expect.objectContaining({ method: "nakit", amount: 120, slipNo: null }),
    );
    expect(last(t)).toBe("Adisyon tamamen ödendi — kapatıldı.");
    expect(t.drafts.clear).toHaveBeenCalledWith(10);
    expect(t.leave).toHaveBeenCalled();
    expect(t.actions.state.interimOpen).toBe(false);
  });

  it.each([
    ["0 does nothing", "nakit", 0, null, undefined],
    [
      "the account without a choice",
      "account",
      50,
      null,
      "Cari tahsilat için hesap seçin.",
    ],
  ] as const)("%s", async (_n, method, amount, account, toast) => {
    const t = setup();
    await t.opened;
    await t.actions.openInterim();
    t.actions.setMethod(method);
    t.actions.setAmount(amount);
    t.actions.setAccount(account);
    await t.actions.pay();
    expect(t.commands.addSessionPayment).not.toHaveBeenCalled();
    expect(t.commands.addSessionPaymentAccount).not.toHaveBeenCalled();
    expect(last(t)).toBe(toast);
  });

  it("a part paid shows the remaining amount, empties the field and reloads", async () => {
    const t = setup();
    await t.opened;
    await t.actions.openInterim();
    t.actions.setMethod("meal_card");
    t.actions.setAmount(30);
    t.actions.state.interim.slipNo = " 778 ";
    await t.actions.pay();
    expect(t.commands.addSessionPayment).toHaveBeenCalledWith(
      expect.objectContaining({
        method: "meal_card",
        mealCardProvider: "multinet",
        slipNo: "778",
      }),
    );
    expect(last(t)).toBe("Ara tahsilat alındı. Kalan: 20,00 ₺");
    expect(t.actions.state.interim.amount).toBeNull();
    expect(t.actions.state.interim.slipNo).toBe("");
  });
});

describe("the interim payment's safety", () => {
  it("a card charge seen a moment ago asks first; the next press pays; a change asks again", async () => {
    const t = setup();
    await t.opened;
    await t.actions.openInterim();
    t.actions.setMethod("kart");
    t.actions.setAmount(50);
    t.commands.checkDuplicateCharge.mockResolvedValue(true);
    await t.actions.pay();
    expect(t.commands.checkDuplicateCharge).toHaveBeenCalledWith({
      sessionId: 10,
      method: "kart",
      amount: 50,
      windowSec: null,
    });
    expect(t.actions.state.interim.duplicate).toBe(true);
    expect(t.commands.addSessionPayment).not.toHaveBeenCalled();
    t.actions.setAmount(40);
    expect(t.actions.state.interim.duplicate).toBe(false);
    await t.actions.pay();
    expect(t.commands.addSessionPayment).not.toHaveBeenCalled();
    await t.actions.pay();
    expect(t.commands.addSessionPayment).toHaveBeenCalledTimes(1);
    expect(t.commands.checkDuplicateCharge).toHaveBeenCalledTimes(2);
  });

  it("keeps the id across failed retries and renews it when method, amount or account change", async () => {
    const t = setup();
    await t.opened;
    await t.actions.openInterim();
    const ids = () =>
      t.commands.addSessionPayment.mock.calls.map(
        (c) => (c as unknown as [{ idemUid: string }])[0].idemUid,
      );
    t.commands.addSessionPayment.mockRejectedValue("zaman aşımı");
    t.actions.setAmount(50);
    await t.actions.pay();
    await t.actions.pay();
    expect(last(t)).toBe("Ara tahsilat alınamadı: zaman aşımı");
    t.actions.setAmount(60);
    await t.actions.pay();
    t.actions.setMethod("kart");
    await t.actions.pay();
    t.actions.setAccount(4);
    await t.actions.pay();
    const [a, b, c, d, e] = ids();
    expect(a).toBe(b);
    expect(new Set([a, c, d, e]).size).toBe(4);
    // After a success the next payment is a new one.
    t.commands.addSessionPayment.mockResolvedValue(status({ remaining: 10 }));
    await t.actions.pay();
    await t.actions.pay();
    const [, , , , , f, g] = ids();
    expect(f).toBe(e);
    expect(g).not.toBe(f);
  });

  it.each([
    ["cash", "nakit"],
    ["account", "account"],
  ] as const)(
    "a %s payment that closed the bill but not its slip leaves for the map with a sticky note",
    async (_n, method) => {
      const t = setup();
      await t.opened;
      await t.actions.openInterim();
      t.actions.setMethod(method);
      t.actions.setAccount(method === "account" ? 4 : null);
      t.actions.setAmount(120);
      const failure =
        "Tahsilat kaydedildi, adisyon kapatıldı ancak yazıcı hatası: baglanti reddedildi";
      t.commands.addSessionPayment.mockRejectedValueOnce(failure);
      t.commands.addSessionPaymentAccount.mockRejectedValueOnce(failure);
      t.commands.sessionPaymentStatus.mockResolvedValueOnce(
        status({ remaining: 0, closed: true }),
      );
      await t.actions.pay();
      expect(
        t.toasts.some((x) => x.msg.startsWith("Ara tahsilat alınamadı")),
      ).toBe(false);
      expect(t.toasts.at(-1)).toMatchObject({ type: "err", sticky: true });
      expect(t.commands.sessionPaymentStatus).toHaveBeenCalledTimes(2);
      expect(t.actions.state.interim.status?.closed).toBe(true);
      expect(t.actions.state.interimOpen).toBe(false);
      expect(t.drafts.clear).toHaveBeenCalledWith(10);
      expect(t.leave).toHaveBeenCalled();
    },
  );

  it("an account over its limit asks for a PIN; an empty one drops the payment, a PIN repeats it", async () => {
    const t = setup();
    await t.opened;
    await t.actions.openInterim();
    t.actions.setMethod("account");
    t.actions.setAccount(4);
    t.actions.setAmount(50);
    t.commands.addSessionPaymentAccount.mockRejectedValueOnce(
      "POS_ERR:CREDIT_LIMIT_EXCEEDED:cari kredi limiti aşılıyor — yönetici PIN'i gerekli",
    );
    await t.actions.pay();
    expect(t.actions.state.interim.creditPin).toBe("");
    expect(t.toasts).toHaveLength(0);
    t.actions.state.interim.creditPin = "  ";
    await t.actions.approveCredit();
    expect(t.commands.addSessionPaymentAccount).toHaveBeenCalledTimes(1);
    expect(t.toasts).toHaveLength(0);

    t.commands.addSessionPaymentAccount.mockRejectedValueOnce(
      "POS_ERR:CREDIT_LIMIT_EXCEEDED:cari kredi limiti aşılıyor — yönetici PIN'i gerekli",
    );
    await t.actions.pay();
    t.actions.state.interim.creditPin = "2468";
    await t.actions.approveCredit();
    expect(t.commands.addSessionPaymentAccount).toHaveBeenLastCalledWith({
      sessionId: 10,
      amount: 50,
      accountId: 4,
      note: null,
      approverPin: "2468",
    });
    expect(last(t)).toBe("Cari hesaba yazıldı. Kalan: 20,00 ₺");
  });

  it("opening shows the failed account list apart from an empty one", async () => {
    const t = setup();
    await t.opened;
    t.commands.arListAccounts.mockRejectedValueOnce("baglanti yok");
    t.commands.sessionPaymentStatus.mockRejectedValueOnce("yok");
    await t.actions.openInterim();
    expect(t.actions.state.interim.accountsFailed).toBe(true);
    expect(t.actions.state.interim.accounts).toEqual([]);
    expect(t.actions.state.interim.status).toBeNull();
  });
});

describe("write-off and the payment-type fix", () => {
  it("a write-off needs a reason, sends the trimmed PIN and leaves for the map", async () => {
    const t = setup();
    await t.opened;
    t.actions.openWriteOff();
    await t.actions.writeOff();
    expect(last(t)).toBe("Kayba yazma gerekçesi seçin.");
    expect(t.commands.writeOffSession).not.toHaveBeenCalled();
    t.actions.state.writeOff = {
      reason: "Müşteri ödemeden gitti (kaçak)",
      pin: " 2468 ",
    };
    await t.actions.writeOff();
    expect(t.commands.writeOffSession).toHaveBeenCalledWith({
      sessionId: 10,
      reason: "Müşteri ödemeden gitti (kaçak)",
      approverPin: "2468",
    });
    expect(last(t)).toBe("Masa 5 kayba yazıldı (tahsil edilemeyen).");
    expect(t.leave).toHaveBeenCalled();
    expect(t.actions.state.writeOffOpen).toBe(false);
  });

  it.each([
    ["nakit", null],
    ["meal_card", "multinet"],
  ] as const)(
    "the fix to %s sends its provider only for meal cards",
    async (m, provider) => {
      const t = setup({ status: "closed" });
      await t.opened;
      t.actions.askFix(m);
      await t.actions.confirmFix();
      expect(t.commands.changeSessionPayment).toHaveBeenCalledWith({
        sessionId: 10,
        newMethod: m,
        mealCardProvider: provider,
        approverPin: null,
      });
      expect(last(t)).toBe("Ödeme tipi düzeltildi.");
      expect(t.actions.state.fix).toBeNull();
    },
  );

  it("a refused fix keeps the dialog with the engine's text", async () => {
    const t = setup({ status: "closed" });
    await t.opened;
    t.actions.askFix("kart");
    t.commands.changeSessionPayment.mockRejectedValueOnce(
      "Kapanış buluta işlendi — ödeme tipini düzeltmek için adisyonu geri açıp yeniden kapatın.",
    );
    await t.actions.confirmFix();
    expect(last(t)).toBe(
      "Düzeltilemedi: Kapanış buluta işlendi — ödeme tipini düzeltmek için adisyonu geri açıp yeniden kapatın.",
    );
    expect(t.actions.state.fix).not.toBeNull();
  });
});

describe("the header buttons", () => {
  const header = (hasNote: boolean, printing: boolean) =>
    render(BillActionButtons, {
      props: { hasNote, printing, onaction: () => {} },
    }).body;

  it("are six, each named and with its tooltip; the write-off in the danger colour", () => {
    const html = header(false, false);
    const names = [...html.matchAll(/aria-label="([^"]+)"/g)].map((m) => m[1]);
    expect(names).toEqual([
      "Adisyon işlemleri",
      "Detay",
      "Taşı",
      "Birleştir",
      "Hesap Fişi",
      "Ara Tahsilat",
      "Kayba Yaz",
    ]);
    expect(html).toContain(
      'title="Hesap fişi bas — masaya hesabı göster (adisyon açık kalır)"',
    );
    expect(html).toMatch(/class="action[^"]*danger[^"]*"[^>]*title="Kaçak/);
    expect(html).not.toMatch(/noted/);
  });

  it("turn the note icon amber and spin while the slip prints", () => {
    const html = header(true, true);
    expect(html).toMatch(/class="action[^"]*noted/);
    expect(html).toMatch(/aria-label="Hesap Fişi"[^>]*disabled/);
    expect(html).toContain('class="spinner');
  });
});
