import type { Page } from "@playwright/test";
import { execFileSync } from "node:child_process";
import { test, expect, call, type Program } from "./fixtures";
import {
  databaseOf,
  fakePrinter,
  keep,
  kitchenMenu,
  prepare,
  sentCommands,
  shots,
  smallControls,
  smallInDialog,
} from "./helpers";

// The reports screen at /pos/rapor against the real program: counter sales and a refund made through their
// commands, the two prints at a network printer on 127.0.0.1, staff records of today and yesterday, the tip pool
// with a manager's PIN, and the filtered report.
test.use({ paired: true, own: "reports" });
test.describe.configure({ mode: "serial" });

type Printer = Awaited<ReturnType<typeof fakePrinter>>;
let printer: Printer;

test.beforeAll(async () => {
  printer = await fakePrinter();
});
test.afterAll(async () => {
  await printer.close();
});

// Days as the venue counts them: the browser runs in its time zone, this process may not.
const venueDay = (t: number) =>
  new Intl.DateTimeFormat("en-CA", { timeZone: "Europe/Istanbul" }).format(t);
const today = () => venueDay(Date.now());
const yesterday = () => venueDay(Date.now() - 86_400_000);

const tost = {
  menu_item_id: null as number | null,
  name: "Tost",
  qty: 1,
  unit_price: 60,
  modifiers: [],
  line_note: null,
  station: "kitchen",
  service_type: "dinein",
};

async function setSettings(page: Page, changes: Record<string, unknown>) {
  const settings = await call<Record<string, unknown>>(
    page,
    "pos_get_settings",
  );
  await call(page, "pos_set_settings", { input: { ...settings, ...changes } });
}

let prepared = false;
/** Counter service with an open day and the ticket printer as the default one. */
async function counterService(page: Page, program: Program) {
  await page.setViewportSize({ width: 1366, height: 768 });
  if (prepared) {
    await page.goto(program.address);
    return;
  }
  prepared = true;
  await prepare(page, program, printer.port(), [["Tost", 60]]);
  const config = await call<Record<string, unknown>>(page, "get_config");
  const printers = config.printers as Record<string, unknown>[];
  await call(page, "save_config", {
    newConfig: {
      ...config,
      printers: printers.map((p) => ({ ...p, is_default: true })),
    },
  });
  await setSettings(page, {
    pos_mode: "tezgah",
    order_confirm_sound: false,
    notify_enabled: false,
    counter_pay_mode: "immediate",
  });
  // The venue's name comes with the cloud's settings; this device has none, so it goes straight in.
  execFileSync("sqlite3", [
    databaseOf(program),
    "INSERT OR REPLACE INTO meta (key, value) VALUES ('restaurant_name', 'Köşe Lokanta');",
  ]);
}

function sell(
  page: Page,
  method: string,
  cash: number | null = null,
  card: number | null = null,
  items: (typeof tost)[] = [tost],
) {
  return call<{ local_id: number; queue_no: number }>(
    page,
    "pos_create_order_counter",
    {
      input: {
        customer_name: null,
        payment_method: method,
        cash_amount: cash,
        card_amount: card,
        meal_card_amount: null,
        meal_card_provider: null,
        account_id: null,
        items,
        discount_type: null,
        coupon: null,
        delivery: null,
        client_request_id: crypto.randomUUID(),
        approver_pin: null,
      },
    },
  );
}

async function openReports(page: Page, program: Program) {
  await page.goto(`${program.origin}/pos/rapor`);
  await expect(
    page.getByRole("heading", { name: "Gün Sonu Raporu" }),
  ).toBeVisible();
}

const toast = (page: Page, text: string) =>
  expect(page.getByText(text, { exact: true })).toBeVisible();

test("three counter sales and a refund: the figures, both prints and a refusing printer", async ({
  page,
  program,
}, info) => {
  test.setTimeout(120_000);
  await counterService(page, program);
  await sell(page, "nakit");
  const card = await sell(page, "kart");
  await sell(page, "parcali", 20, 40);
  await call(page, "pos_refund_order", {
    input: {
      order_local_id: card.local_id,
      method: "kart",
      provider: null,
      reason: "Soğuk geldi",
      full: true,
      lines: [],
      stock_disposition: null,
      approver_pin: null,
    },
  });

  await openReports(page, program);
  await expect(page.getByRole("group", { name: "Brüt Ciro" })).toContainText(
    "180,00 ₺",
  );
  await expect(page.getByText("Net: 120,00 ₺ (−60,00 ₺ iade)")).toBeVisible();
  const payments = page.getByRole("region", { name: "Ödeme Kırılımı" });
  await expect(payments).toContainText("3 adet");
  await expect(payments.getByText("%44")).toBeVisible();
  await expect(payments.getByText("%56")).toBeVisible();
  const products = page.getByRole("region", { name: "Ürün Bazlı Satış" });
  await expect(products).toContainText("Tost");
  await expect(products).toContainText("1 ürün");
  const refunds = page.getByRole("region", { name: "İadeler" });
  await expect(refunds).toContainText("PARA İADESİ");
  await expect(refunds).toContainText(/\d\d:\d\d · Kart · Tam · Soğuk geldi/);
  await shots(page, info, "1-rapor");
  expect(await smallControls(page)).toEqual([]);

  // The day report on paper, as the print dialog sees it.
  await page.setViewportSize({ width: 302, height: 900 });
  await page.emulateMedia({ media: "print" });
  const paper = page.locator(".day-print");
  await expect(paper).toBeVisible();
  await expect(paper).toContainText("GÜN SONU RAPORU");
  await expect(paper).toContainText("BRÜT CİRO");
  await expect(paper).toContainText("NET CİRO");
  await expect(paper).toContainText("Köşe Lokanta");
  await expect(
    page.getByRole("heading", { name: "Gün Sonu Raporu" }),
  ).toBeHidden();
  await keep(page, info, "2-rapor-80mm");
  await page.emulateMedia({ media: "screen" });
  await page.setViewportSize({ width: 1366, height: 768 });
  // Once the screen is left, its print rules no longer hide another screen's page.
  await page.getByRole("link", { name: "Sıra" }).click();
  await page.emulateMedia({ media: "print" });
  await expect(page.getByRole("heading", { name: "Sıra" })).toBeVisible();
  await page.emulateMedia({ media: "screen" });
  await page.getByRole("link", { name: "Rapor" }).click();

  const before = printer.text().length;
  await page.getByRole("button", { name: "Ana Hasılat Fişi" }).click();
  await toast(page, "Ana hasılat fişi basıldı.");
  await expect.poll(() => printer.text().length).toBeGreaterThan(before);

  const all = page.getByRole("button", { name: "Tüm Fişler (3)" });
  await all.click();
  await toast(page, "3 fiş basıldı.");

  await printer.close();
  try {
    await all.click();
    await toast(
      page,
      "0 fiş basıldı, 3 basılamadı (atlandı). Yazıcıyı kontrol edip yeniden deneyin.",
    );
  } finally {
    await printer.reopen();
  }
});

test("staff records: today's is voided, yesterday's shows no void", async ({
  page,
  program,
}) => {
  test.setTimeout(90_000);
  await counterService(page, program);
  const consume = () =>
    call<{ local_id: number }>(page, "pos_create_personnel_consumption", {
      input: {
        note: null,
        items: [tost],
        beneficiary_staff_id: null,
        approver_pin: null,
        client_request_id: crypto.randomUUID(),
      },
    });
  const old = await consume();
  await consume();
  const then = new Date(Date.now() - 86_400_000).toISOString();
  execFileSync("sqlite3", [
    databaseOf(program),
    `UPDATE orders SET day = '${yesterday()}', created_at = '${then}' WHERE local_id = ${old.local_id};`,
  ]);

  await openReports(page, program);
  const records = page.getByRole("region", { name: "Personel kayıtları" });
  await expect(records).toContainText("1 kayıt");
  await expect(records).toContainText("1× Tost");
  await records.getByRole("button", { name: "İptal" }).click();
  const dialog = page.getByRole("dialog", { name: "Kaydı İptal Et" });
  await expect(dialog).toContainText(
    "Personel tüketimi iptal edilsin mi? Stok geri alınır.",
  );
  expect(await smallInDialog(page)).toEqual([]);
  await dialog.getByRole("button", { name: "Evet, İptal Et" }).click();
  await toast(page, "Personel tüketimi iptal edildi — stok geri alındı.");
  await expect(records).toHaveCount(0);

  await page.getByRole("button", { name: "Dün" }).click();
  await expect(records).toContainText("1 kayıt · iptal yalnız bugün");
  await expect(records.getByRole("button", { name: "İptal" })).toHaveCount(0);
});

test("the filtered report grouped by day prints its slip", async ({
  page,
  program,
}, info) => {
  test.setTimeout(60_000);
  await counterService(page, program);
  await openReports(page, program);
  const section = page.getByRole("region", { name: "Filtreli Rapor" });
  await section.getByLabel("Kırılım").selectOption("gun");
  await expect(
    section.getByRole("columnheader", { name: "GUN BAZLI" }),
  ).toBeVisible();
  await expect(section.getByRole("cell", { name: today() })).toBeVisible();
  await section.getByRole("button", { name: "Son 7 gün" }).click();
  await expect(
    section.getByRole("button", { name: "Son 7 gün" }),
  ).toHaveAttribute("aria-pressed", "true");
  await section.getByLabel("Bitiş").fill(yesterday());
  await section.getByLabel("Bitiş").dispatchEvent("change");
  await section.getByLabel("Başlangıç").fill(today());
  await section.getByLabel("Başlangıç").dispatchEvent("change");
  await expect(
    section.getByText(
      "Bitiş tarihi başlangıçtan önce — aralık ters çevrilerek raporlanır.",
    ),
  ).toBeVisible();
  await section.scrollIntoViewIfNeeded();
  await keep(page, info, "3-filtreli");
  await section.getByRole("button", { name: "Filtreli Fiş Bas" }).click();
  await toast(page, "Rapor fişi basıldı");
  await expect.poll(() => printer.text()).toContain("FILTRELI RAPOR");
});

test("a tip pool proposed equally is applied with a manager's PIN", async ({
  page,
  program,
}, info) => {
  test.setTimeout(90_000);
  await counterService(page, program);
  const manager = await call<{ id: number }>(page, "pos_staff_create", {
    name: "Müdür Ayşe",
    pin: "2468",
    role: "yonetici",
  });
  // The first staff member turns PIN mode on: the manager logs in before adding the cashier.
  await call(page, "pos_staff_login", { staffId: manager.id, pin: "2468" });
  const cashier = await call<{ id: number }>(page, "pos_staff_create", {
    name: "Kasiyer Can",
    pin: "1357",
    role: "kasiyer",
  });
  const now = new Date().toISOString();
  execFileSync("sqlite3", [
    databaseOf(program),
    `INSERT INTO sessions (table_id, table_no, status, total, opened_at, closed_at, tip, closed_by_staff_id, settled_day)
       VALUES (5, '5', 'closed', 300, '${now}', '${now}', 30, ${cashier.id}, '${today()}');`,
  ]);

  await openReports(page, program);
  const tips = page.getByRole("region", { name: "Bahşiş" });
  await expect(tips).toContainText("Kasiyer Can");
  await expect(tips).toContainText("1 adisyon");
  await tips.getByRole("button", { name: "Eşit" }).click();
  const proposal = tips.getByRole("group", { name: "Dağıtım önerisi" });
  await expect(proposal).toContainText(
    "Eşit dağıtım önerisi (toplam 30,00 ₺ korunur):",
  );
  await expect(proposal).toContainText(
    "Bu yalnız bir öneridir — kalıcı kayıt için yönetici PIN'iyle onaylayın.",
  );
  const apply = proposal.getByRole("button", { name: "Dağıtımı Uygula" });
  await expect(apply).toBeDisabled();
  await proposal.getByLabel("Yönetici PIN").fill("2468");
  await tips.scrollIntoViewIfNeeded();
  await keep(page, info, "4-bahsis");
  await apply.click();
  await toast(
    page,
    "Bahşiş dağıtımı uygulandı; dağıtılan tutar kasa çıkışı olarak yazıldı.",
  );
  await expect(proposal).toContainText(
    "Dağıtım kalıcı olarak uygulandı, denetim kaydına yazıldı.",
  );
  await expect(
    page.getByRole("region", { name: "Personel Denetimi" }),
  ).toBeVisible();
});

test("two businesses: the comparison and the payment table filtered by one", async ({
  page,
  program,
}, info) => {
  test.setTimeout(90_000);
  await counterService(page, program);
  const second = await call<{ id: number }>(page, "pos_business_create", {
    name: "Tatlıcı",
    shortCode: "TT",
    color: "#be185d",
  });
  await kitchenMenu(page, "Tatlılar", [["Sütlaç", 40]], {
    sortOrder: 2,
    businessId: second.id,
  });
  const menu = await call<{ items: { id: number; name: string }[] }>(
    page,
    "pos_get_menu",
  );
  const sutlac = menu.items.find((i) => i.name === "Sütlaç")!;
  await sell(page, "nakit", null, null, [
    { ...tost, menu_item_id: sutlac.id, name: "Sütlaç", unit_price: 40 },
  ]);

  await openReports(page, program);
  const comparison = page.getByRole("region", {
    name: "İşletme Karşılaştırma",
  });
  await expect(comparison.getByRole("row")).toHaveCount(3);
  await expect(comparison).toContainText("Tatlıcı");
  await expect(comparison).toContainText("40,00 ₺");
  await expect(
    page.getByRole("region", { name: "Ödeme Kırılımı" }),
  ).toContainText("Tüm işletmeler");

  const payments = page.getByRole("region", { name: "Ödeme Yöntemi × Ürün" });
  await expect(payments.getByRole("cell", { name: "Tost" })).toBeVisible();
  await payments.getByRole("button", { name: "TT · Tatlıcı" }).click();
  await expect(payments).toContainText(
    "Yalnız Tatlıcı gösteriliyor — bu tablo süzülür, diğer kartlar tüm işletmeleri kapsar.",
  );
  await expect(payments.getByRole("cell", { name: "Sütlaç" })).toBeVisible();
  await expect(payments.getByRole("cell", { name: "Tost" })).toHaveCount(0);
  await payments.scrollIntoViewIfNeeded();
  await shots(page, info, "5-isletmeler");
  expect(await smallControls(page)).toEqual([]);
});

test("with reports off for the device only the notice shows and nothing is read", async ({
  page,
  program,
}) => {
  await page.route("**/ipc/invoke/pos_get_capabilities", (route) =>
    route.fulfill({
      status: 200,
      contentType: "application/json",
      body: JSON.stringify({
        ok: {
          cap_reports: false,
          cap_stock: true,
          cap_menu_edit: true,
          cap_discount: true,
          cap_void: true,
        },
      }),
    }),
  );
  const sent = sentCommands(page);
  await page.goto(program.address);
  await page.goto(`${program.origin}/pos/rapor`);
  await expect(page.getByText("Bu cihazda rapor kapalı")).toBeVisible();
  await expect(
    page.getByText(
      "Gün sonu raporu ve hasılat görüntüleme bu cihaz için devre dışı bırakılmış.",
    ),
  ).toBeVisible();
  await expect(
    page.getByRole("region", { name: "Filtreli Rapor" }),
  ).toHaveCount(0);
  expect(sent).not.toContain("pos_end_of_day");
  expect(sent).not.toContain("pos_filtered_report");
});
