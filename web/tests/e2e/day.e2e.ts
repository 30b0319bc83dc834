import type { Page, Route } from "@playwright/test";
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { test, expect, call, type Program } from "./fixtures";
import {
  databaseOf,
  fakePrinter,
  keep,
  kitchenMenu,
  tableService,
  openTable,
  shots,
  smallControls,
  smallInDialog,
} from "./helpers";

// The day screen from opening to the Z: a real day opened, sold into, counted, closed, reopened and carried over;
// the Z of every close lands at the printer on 127.0.0.1.
test.use({ paired: true, own: "day" });
test.describe.configure({ mode: "serial" });

type Printer = Awaited<ReturnType<typeof fakePrinter>>;
let printer: Printer;

test.beforeAll(async () => {
  printer = await fakePrinter();
});
test.afterAll(async () => {
  await printer.close();
});

/** Table service with the printer on loopback, a product of 50 and two tables; no day is opened. */
async function venue(page: Page, program: Program) {
  await tableService(page, program, printer.port(), [["Lahmacun", 50]], {
    openDay: false,
  });
  const now = new Date().toISOString();
  execFileSync("sqlite3", [
    databaseOf(program),
    `INSERT OR IGNORE INTO tables (id, table_no, label, capacity, status, sort_order, updated_at, zone) VALUES
       (5, '5', NULL, 4, 'available', 5, '${now}', 'Salon'),
       (6, '6', NULL, 2, 'available', 6, '${now}', 'Salon');`,
  ]);
}

/** A bill of one product at the table; answers its id. */
async function bill(
  page: Page,
  program: Program,
  tableNo: string,
  product = "Lahmacun",
) {
  const { sessionId } = await openTable(page, program, tableNo, "2");
  await page
    .getByRole("button", { name: new RegExp(`^${product}`) })
    .first()
    .click();
  await page
    .getByRole("complementary", { name: "Yeni Sipariş" })
    .getByRole("button", { name: /Mutfağa Gönder/ })
    .click();
  await expect(page.getByTestId("bill-order")).toHaveCount(1);
  return sessionId;
}

async function payCash(page: Page, sessionId: number) {
  await call(page, "pos_close_session", {
    sessionId,
    serviceCharge: 0,
    paymentMethod: "nakit",
    mealCardProvider: null,
    accountId: null,
    force: false,
    approverPin: null,
  });
}

/** The reconciliation card. */
const reconcile = (page: Page) =>
  page
    .locator("div")
    .filter({
      has: page.getByRole("heading", { name: "Gün Kapat — Kasa Mutabakatı" }),
    })
    .last();

async function keypad(page: Page, field: string, digits: string) {
  await page
    .locator(".money-field", { has: page.getByLabel(field, { exact: true }) })
    .getByRole("button", { name: "Klavye" })
    .click();
  const pad = page.getByRole("dialog").last();
  for (const d of digits) await pad.getByRole("button", { name: d }).click();
  await pad.getByRole("button", { name: "Onayla" }).click();
}

const toast = (page: Page, text: string | RegExp) =>
  page.getByRole("status").filter({ hasText: text });
const alert = (page: Page, text: string | RegExp) =>
  page.getByRole("alert").filter({ hasText: text });
const status = (page: Page) => page.getByTestId("day-status");
const confirmDialog = (page: Page) =>
  page.getByRole("dialog", { name: "Günü Kapat & Z Bas — Onay" });

/** What the shell was asked to open, answered as done so that nothing starts on the test machine. */
async function openerCalls(page: Page) {
  const opened: { path: string; body: Record<string, string> }[] = [];
  await page.route("**/ipc/shell/open/**", (r: Route) => {
    opened.push({
      path: new URL(r.request().url()).pathname,
      body: JSON.parse(r.request().postData() ?? "{}"),
    });
    return r.fulfill({
      status: 200,
      contentType: "application/json",
      body: '{"ok":null}',
    });
  });
  return opened;
}

test("open with 500, sell 50, count 549: the short drawer needs a reason, the close prints the Z", async ({
  page,
  program,
}, info) => {
  test.setTimeout(120_000);
  await page.setViewportSize({ width: 1366, height: 768 });
  await venue(page, program);

  await page.goto(`${program.origin}/pos/gun`);
  await expect(status(page)).toHaveText("Gün Kapalı");
  await expect(page.getByText("Henüz kapatılmış gün yok.")).toBeVisible();
  await shots(page, info, "day-none");
  expect(await smallControls(page)).toEqual([]);

  await keypad(page, "Açılış Kasası (TL)", "500");
  await page.getByRole("button", { name: "GÜNÜ AÇ" }).click();
  await expect(toast(page, "Gün açıldı.")).toBeVisible();
  await expect(status(page)).toContainText("Gün Açık · Z-1 · ");

  const sessionId = await bill(page, program, "5");
  await payCash(page, sessionId);

  await page.goto(`${program.origin}/pos/gun`);
  const card = reconcile(page);
  await expect(card.getByText("Beklenen Kasa")).toBeVisible();
  await expect(
    card.locator(".line", { hasText: "Beklenen Kasa" }),
  ).toContainText("550,00 ₺");
  await keypad(page, "Sayılan Nakit (çekmece)", "549");
  await expect(
    card.locator(".line", { hasText: "Fark (Sayılan − Beklenen)" }),
  ).toContainText("-1,00 ₺ (eksik)");
  await shots(page, info, "day-open");
  expect(await smallControls(page)).toEqual([]);

  const before = printer.text().length;
  await page.getByRole("button", { name: "GÜNÜ KAPAT & Z BAS" }).click();
  const dialog = confirmDialog(page);
  await expect(
    dialog.getByText(
      "Kasa farkı var (eksik: 1,00 ₺). Yönetici onayı gerekmiyor ama gerekçe zorunludur.",
    ),
  ).toBeVisible();
  const yes = dialog.getByRole("button", { name: "Evet, Günü Kapat" });
  await expect(yes).toBeDisabled();
  await dialog.getByPlaceholder("Fark gerekçesi (zorunlu)").fill("  ");
  await expect(yes).toBeDisabled();
  await dialog.getByPlaceholder("Fark gerekçesi (zorunlu)").fill("Bozuk para");
  await expect(yes).toBeEnabled();
  expect(await smallInDialog(page)).toEqual([]);
  await keep(page, info, "day-confirm");
  await yes.click();
  await expect(toast(page, "Gün kapatıldı (Z-1). Fark: -1,00 ₺")).toBeVisible();
  await expect(status(page)).toHaveText("Gün Kapalı");
  await expect.poll(() => printer.text().slice(before)).toContain("Z RAPORU");
  expect(printer.text().slice(before)).toContain("Sayilan Kasa");

  const [closed] = await call<Record<string, unknown>[]>(page, "pos_day_list", {
    limit: 30,
  });
  expect(closed).toMatchObject({
    z_no: 1,
    expected_cash: 550,
    counted_cash: 549,
    over_short: -1,
    variance_reason: "Bozuk para",
    counted_card: null,
  });
});

test("a closed day: its tiles, the summary copied and saved, the printable Z, the reopen with a reason", async ({
  page,
  program,
  context,
}, info) => {
  test.setTimeout(120_000);
  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  const opened = await openerCalls(page);
  await page.goto(program.address);
  await page.goto(`${program.origin}/pos/gun`);
  await page.getByRole("button", { name: "Görüntüle" }).click();
  await expect(page.getByRole("heading", { name: /^Z-1 · / })).toBeVisible();
  await expect(page.getByRole("group", { name: "Beklenen" })).toContainText(
    "550,00 ₺",
  );
  await expect(page.getByRole("group", { name: "Fark" })).toContainText(
    "-1,00 ₺",
  );
  await shots(page, info, "day-past");
  expect(await smallControls(page)).toEqual([]);

  await page.getByRole("button", { name: "Kopyala" }).click();
  await expect(toast(page, "Gün sonu özeti panoya kopyalandı.")).toBeVisible();
  const text = await page.evaluate(() => navigator.clipboard.readText());
  const day = /🗓 (\d{4}-\d{2}-\d{2})  ·  Z-1/.exec(text)?.[1];
  expect(day).toBeTruthy();
  expect(text).toContain(
    "🧾 KASA\nBeklenen nakit: 550,00 TL\nSayılan nakit: 549,00 TL\n",
  );
  expect(text).toContain("1. Lahmacun — 1 adet · 50,00 TL");

  await page.getByRole("button", { name: "Görsel Kaydet" }).click();
  await expect(toast(page, "Gün sonu görseli kaydedildi.")).toBeVisible();
  const file = join(program.dataDir, "paylasim", `gun-sonu-${day}-Z1.png`);
  await expect.poll(() => existsSync(file)).toBe(true);
  const png = execFileSync("file", [file]).toString();
  expect(png).toMatch(/PNG image data, 1800 x \d+/);
  await expect
    .poll(() => opened.map((o) => o.path))
    .toContain("/ipc/shell/open/path");
  expect(opened.find((o) => o.path.endsWith("/path"))?.body.path).toBe(file);

  await page.getByRole("button", { name: "WhatsApp'ta Paylaş" }).click();
  await expect
    .poll(() => opened.find((o) => o.path.endsWith("/url"))?.body.url)
    .toBe(`https://wa.me/?text=${encodeURIComponent(text)}`);

  // The printable Z: the page as printed, at the width of the paper.
  await page.setViewportSize({ width: 302, height: 900 });
  await page.emulateMedia({ media: "print" });
  await expect(page.locator(".print-z")).toBeVisible();
  await expect(page.locator(".print-z")).toContainText("Z No: 1");
  await expect(page.locator(".print-z")).toContainText("KASA MUTABAKATI");
  await keep(page, info, "day-z-print");
  const pdf = info.outputPath("day-z.pdf");
  await page.pdf({ path: pdf, preferCSSPageSize: true });
  await info.attach("day-z.pdf", { path: pdf, contentType: "application/pdf" });
  await page.emulateMedia({ media: "screen" });
  await page.setViewportSize({ width: 1366, height: 768 });

  await page.getByRole("button", { name: "Günü Geri Aç" }).click();
  const reopen = page.getByRole("dialog", { name: "Günü Geri Aç" });
  const reason = reopen.getByPlaceholder("Günü geri açma gerekçesi");
  await reason.fill("   ");
  await expect(
    reopen.getByRole("button", { name: "Günü Geri Aç" }),
  ).toBeDisabled();
  await reason.press("Enter");
  await expect(alert(page, "Gerekçe zorunlu.")).toBeVisible();
  await reason.fill("Sayım düzeltmesi");
  await reopen.getByRole("button", { name: "Günü Geri Aç" }).click();
  await expect(
    toast(page, "Gün geri açıldı — düzeltip yeniden kapatın."),
  ).toBeVisible();
  await expect(status(page)).toContainText("Gün Açık · Z-1");
  await expect(page.getByText("Henüz kapatılmış gün yok.")).toBeVisible();
});

test("a cashier over the threshold of 0.50 with blind counting: refused without a PIN, closed with the manager's", async ({
  page,
  program,
}, info) => {
  test.setTimeout(120_000);
  await page.goto(program.address);
  const manager = await call<{ id: number }>(page, "pos_staff_create", {
    name: "Deniz Yönetici",
    pin: "2468",
    role: "yonetici",
  });
  await call(page, "pos_staff_login", { staffId: manager.id, pin: "2468" });
  const cashier = await call<{ id: number }>(page, "pos_staff_create", {
    name: "Ece Kasiyer",
    pin: "1357",
    role: "kasiyer",
  });
  const settings = await call<Record<string, unknown>>(
    page,
    "pos_get_settings",
  );
  await call(page, "pos_set_settings", {
    input: { ...settings, cash_variance_threshold: 0.5, blind_count: true },
  });
  await call(page, "pos_staff_login", { staffId: cashier.id, pin: "1357" });

  await page.goto(`${program.origin}/pos/gun`);
  const card = reconcile(page);
  await expect(
    card.locator(".line", { hasText: "Beklenen Kasa" }),
  ).toContainText("•••");
  await keypad(page, "Sayılan Nakit (çekmece)", "549");
  await expect(
    card.locator(".line", { hasText: "Fark (Sayılan − Beklenen)" }),
  ).toContainText("••• (kapanışta açılır)");
  await expect(
    card.getByLabel("Sayılan Nakit (çekmece)", { exact: true }),
  ).toHaveValue("549,00");
  await expect(card.getByText("-1,00 ₺")).toHaveCount(0);
  await shots(page, info, "day-blind");

  await page.getByRole("button", { name: "GÜNÜ KAPAT & Z BAS" }).click();
  const dialog = confirmDialog(page);
  await expect(
    dialog.locator(".line", { hasText: "Beklenen Kasa" }),
  ).toContainText("550,00 ₺");
  await expect(
    dialog.getByText(
      "Kasa farkı -1,00 ₺ — eşiği (0,50 ₺) aşıyor. Gerekçe ve yönetici onayı gerekli.",
    ),
  ).toBeVisible();
  await dialog.getByPlaceholder("Fark gerekçesi (zorunlu)").fill("Eksik bozuk");
  await dialog.getByRole("button", { name: "Evet, Günü Kapat" }).click();
  await expect(alert(page, /^Gün kapatılamadı: /)).toBeVisible();
  await expect(dialog).toBeVisible();
  await expect(dialog.getByPlaceholder("Fark gerekçesi (zorunlu)")).toHaveValue(
    "Eksik bozuk",
  );
  expect(await call(page, "pos_day_current")).not.toBeNull();

  await dialog.getByPlaceholder("Yönetici PIN").fill("2468");
  await dialog.getByRole("button", { name: "Evet, Günü Kapat" }).click();
  await expect(toast(page, "Gün kapatıldı (Z-1). Fark: -1,00 ₺")).toBeVisible();
  await expect(status(page)).toHaveText("Gün Kapalı");
  const [closed] = await call<Record<string, unknown>[]>(page, "pos_day_list");
  expect(closed).toMatchObject({
    z_no: 1,
    variance_reason: "Eksik bozuk",
    variance_approved_by: manager.id,
  });
  await call(page, "pos_staff_login", { staffId: manager.id, pin: "2468" });
  await call(page, "pos_set_settings", {
    input: { ...settings, cash_variance_threshold: 0, blind_count: false },
  });
  await call(page, "pos_staff_login", { staffId: cashier.id, pin: "1357" });
});

test("two open bills: one written off, the other carried to the next day with the Z", async ({
  page,
  program,
}, info) => {
  test.setTimeout(120_000);
  await page.goto(program.address);
  await call(page, "pos_day_open", { openingFloat: 0, note: null });
  await bill(page, program, "5");
  await bill(page, program, "6");

  await page.goto(`${program.origin}/pos/gun`);
  await expect(status(page)).toContainText("Gün Açık · Z-2");
  const warning = page.getByRole("region", { name: "Açık adisyonlar" });
  await expect(
    warning.getByText(
      "2 açık adisyon — gün kapanmadan önce ödeyin ya da kayba yazın.",
    ),
  ).toBeVisible();
  await shots(page, info, "day-open-bills");
  expect(await smallControls(page)).toEqual([]);

  await warning
    .locator("li", { hasText: "Masa 5" })
    .getByRole("button", { name: "Kayba Yaz" })
    .click();
  const off = page.getByRole("dialog", { name: "Masa 5 — Kayba Yaz" });
  const confirmOff = off.getByRole("button", { name: "Kayba Yaz" });
  await expect(confirmOff).toBeDisabled();
  await off
    .getByLabel("Gerekçe")
    .selectOption("Müşteri ödemeden gitti (kaçak)");
  await off.getByLabel("Yönetici PIN (gerekirse)").fill("2468");
  expect(await smallInDialog(page)).toEqual([]);
  await confirmOff.click();
  await expect(
    toast(page, "Masa 5 kayba yazıldı (tahsil edilemeyen)."),
  ).toBeVisible();
  await expect(
    warning.getByText(
      "1 açık adisyon — gün kapanmadan önce ödeyin ya da kayba yazın.",
    ),
  ).toBeVisible();

  const before = printer.text().length;
  await warning
    .getByRole("button", {
      name: "…ya da açık adisyonları sonraki güne devret (Z bas)",
    })
    .click();
  const carry = page.getByRole("dialog", { name: "Sonraki Güne Devret" });
  await expect(
    carry.getByText(/^Bugün Z basılır ve kapanır; 1 açık adisyon/),
  ).toBeVisible();
  await carry.getByLabel("Yönetici PIN (gerekirse)").fill("2468");
  await carry.getByRole("button", { name: "Devret & Z Bas" }).click();
  await expect(carry.getByText("Emin misiniz?")).toBeVisible();
  await carry.getByRole("button", { name: "Vazgeç" }).click();
  await expect(carry.getByText("Emin misiniz?")).toHaveCount(0);
  await expect(carry).toBeVisible();
  await carry.getByRole("button", { name: "Devret & Z Bas" }).click();
  await keep(page, info, "day-carry-armed");
  await carry.getByRole("button", { name: "Evet, devret ve Z bas" }).click();
  await expect(
    toast(page, "Gün devredildi (Z-2). 1 açık adisyon sonraki güne taşındı."),
  ).toBeVisible();
  await expect(status(page)).toHaveText("Gün Kapalı");
  // The printable Z lives in the body; it goes with the report it showed.
  await expect(page.locator(".print-z")).toHaveCount(0);
  await expect.poll(() => printer.text().slice(before)).toContain("Z RAPORU");
  const tables = await call<
    { table_no: string; open_session_id: number | null }[]
  >(page, "pos_list_tables");
  expect(
    tables.find((t) => t.table_no === "6")?.open_session_id,
  ).not.toBeNull();
  expect(tables.find((t) => t.table_no === "5")?.open_session_id).toBeNull();
});

test("with reports switched off for the device only the gate card shows", async ({
  page,
  program,
}, info) => {
  await page.goto(program.address);
  const caps = await call<Record<string, unknown>>(
    page,
    "pos_get_capabilities",
  );
  await page.route("**/ipc/invoke/pos_get_capabilities", (r: Route) =>
    r.fulfill({
      status: 200,
      contentType: "application/json",
      body: JSON.stringify({ ok: { ...caps, cap_reports: false } }),
    }),
  );
  await page.goto(`${program.origin}/pos/gun`);
  await expect(
    page.getByRole("heading", { name: "Bu cihazda gün yönetimi kapalı" }),
  ).toBeVisible();
  await expect(page.getByTestId("day-status")).toHaveCount(0);
  await expect(page.getByText("Kapatılmış Günler")).toHaveCount(0);
  await shots(page, info, "day-gate");
});

test("two businesses: the close asks to acknowledge the second one's cash share, the printable Z breaks the day down", async ({
  page,
  program,
}, info) => {
  test.setTimeout(120_000);
  await page.goto(program.address);
  const [manager] = await call<{ id: number; name: string }[]>(
    page,
    "pos_staff_list",
    { includeInactive: false },
  ).then((list) => list.filter((p) => p.name === "Deniz Yönetici"));
  await call(page, "pos_staff_login", { staffId: manager.id, pin: "2468" });
  const second = await call<{ id: number }>(page, "pos_business_create", {
    name: "Tatlıcı",
    shortCode: "TT",
    color: "#be185d",
  });
  await kitchenMenu(page, "Tatlılar", [["Sütlaç", 40]], {
    sortOrder: 2,
    businessId: second.id,
  });
  await call(page, "pos_day_open", { openingFloat: 0, note: null });
  const sessionId = await bill(page, program, "5", "Sütlaç");
  await payCash(page, sessionId);
  // Table 6 was carried over from the day before; it is paid off the drawer's books here.
  const carried = (
    await call<{ table_no: string; open_session_id: number | null }[]>(
      page,
      "pos_list_tables",
    )
  ).find((t) => t.table_no === "6")?.open_session_id;
  await call(page, "pos_write_off_session", {
    sessionId: carried,
    reason: "Diğer",
    approverPin: null,
  });

  await page.goto(`${program.origin}/pos/gun`);
  await expect(status(page)).toContainText("Gün Açık · Z-3");
  await keypad(page, "Sayılan Nakit (çekmece)", "40");

  await page.setViewportSize({ width: 302, height: 900 });
  await page.emulateMedia({ media: "print" });
  const z = page.locator(".print-z");
  await expect(z).toContainText("İŞLETME KIRILIMI");
  await expect(z).toContainText("[TT] Tatlıcı");
  await expect(z).toContainText("İŞLETME × ÜRÜN");
  await expect(z).toContainText("Sütlaç 1×40,00");
  await expect(z).toContainText("Ara Toplam (1 adet)");
  await keep(page, info, "day-z-print-businesses");
  await page.emulateMedia({ media: "screen" });
  await page.setViewportSize({ width: 1366, height: 768 });

  await page.getByRole("button", { name: "GÜNÜ KAPAT & Z BAS" }).click();
  const dialog = confirmDialog(page);
  const settle = dialog.getByRole("region", { name: "Mahsuplaşma" });
  await expect(settle).toContainText("Çekmecedeki nakit içinde Tatlıcı payı");
  await expect(settle).toContainText("40,00 ₺");
  const yes = dialog.getByRole("button", { name: "Evet, Günü Kapat" });
  await expect(yes).toBeDisabled();
  await keep(page, info, "day-confirm-businesses");
  await settle.getByText("Bu tutarı gördüm ve bölüşümü yapacağım.").click();
  await expect(yes).toBeEnabled();
  await yes.click();
  await expect(toast(page, "Gün kapatıldı (Z-3). Fark: 0,00 ₺")).toBeVisible();
});
