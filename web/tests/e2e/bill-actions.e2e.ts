import type { Page } from "@playwright/test";
import { execFileSync } from "node:child_process";
import { test, expect, call, type Program } from "./fixtures";
import {
  databaseOf,
  fakePrinter,
  keep,
  openTable,
  prepare,
  shots,
  smallInDialog,
} from "./helpers";

// The bill header's actions against the real program: two open bills, a free table the cloud calls occupied, and
// the printer on 127.0.0.1 taking the kitchen tickets and the bills alike. No cashiers: no PIN lock, no approvals.
test.use({ paired: true, own: "bill-actions" });
test.describe.configure({ mode: "serial" });

const PRODUCTS = [
  ["Adana Kebap", 240],
  ["Ayran", 40],
] as const;

type Printer = Awaited<ReturnType<typeof fakePrinter>>;
let printer: Printer;

test.beforeAll(async () => {
  printer = await fakePrinter();
});
test.afterAll(async () => {
  await printer.close();
});

const cart = (page: Page) =>
  page.getByRole("complementary", { name: "Yeni Sipariş" });
const orders = (page: Page) => page.getByTestId("bill-order");
const action = (page: Page, name: string) =>
  page
    .getByRole("group", { name: "Adisyon işlemleri" })
    .getByRole("button", { name, exact: true });

/** Adds the products and sends them as one order; answers the bill's id. */
async function billAt(
  page: Page,
  program: Program,
  tableNo: string,
  products: string[],
) {
  const { sessionId } = await openTable(page, program, tableNo, "2");
  await send(page, products);
  return sessionId;
}

async function send(page: Page, products: string[]) {
  const before = await orders(page).count();
  for (const p of products)
    await page.getByRole("button", { name: new RegExp(`^${p}`) }).click();
  await cart(page)
    .getByRole("button", { name: /Mutfağa Gönder/ })
    .click();
  await expect(orders(page)).toHaveCount(before + 1);
}

/** A test's new page gets the program's cookie from its address first. */
async function enter(page: Page, program: Program) {
  await page.setViewportSize({ width: 1366, height: 768 });
  await page.goto(program.address);
  await expect(page).not.toHaveURL(/onboarding/);
}

const sql = (program: Program, q: string) =>
  execFileSync("sqlite3", [databaseOf(program), q])
    .toString()
    .trim();

test("transfer to a free table, merge and undo it, the bill slip and its stale strip", async ({
  page,
  program,
}, info) => {
  test.setTimeout(120_000);
  await page.setViewportSize({ width: 1366, height: 768 });
  await prepare(page, program, printer.port(), PRODUCTS);
  execFileSync("sqlite3", [
    databaseOf(program),
    `INSERT OR IGNORE INTO tables (id, table_no, label, capacity, status, sort_order, updated_at, zone) VALUES
       (8, '8', NULL, 2, 'available', 8, '${new Date().toISOString()}', 'Salon');`,
  ]);
  const six = await billAt(page, program, "6", ["Ayran"]);
  const five = await billAt(page, program, "5", ["Adana Kebap"]);
  await expect(
    page.getByRole("heading", { name: "Masa 5 · Pencere" }),
  ).toBeVisible();
  for (const name of [
    "Detay",
    "Taşı",
    "Birleştir",
    "Hesap Fişi",
    "Ara Tahsilat",
    "Kayba Yaz",
  ])
    await expect(action(page, name)).toBeVisible();
  await expect(action(page, "Kayba Yaz")).toHaveAttribute(
    "title",
    "Kaçak / yanlış açıldı — tahsil edilemeyen olarak kapat",
  );
  await shots(page, info, "1-baslik");
  // A narrow screen keeps each button's name, under its icon.
  await page.setViewportSize({ width: 1100, height: 768 });
  await expect(action(page, "Birleştir")).toBeVisible();
  await expect(action(page, "Birleştir").getByText("Birleştir")).toBeVisible();
  await keep(page, info, "1-baslik-dar");
  await page.setViewportSize({ width: 1366, height: 768 });

  // Transfer: the free tables but its own; table 7, which the cloud calls occupied, is offered too.
  await action(page, "Taşı").click();
  const transfer = page.getByRole("dialog", { name: "Masayı Taşı" });
  await expect(
    transfer.getByText("Masa 5 açık adisyonunu boş bir masaya taşıyın."),
  ).toBeVisible();
  await expect(transfer.getByRole("button", { name: /^7/ })).toBeVisible();
  await expect(transfer.getByRole("button", { name: /^6/ })).toHaveCount(0);
  await expect(transfer.getByRole("button", { name: /^5/ })).toHaveCount(0);
  expect(await smallInDialog(page)).toEqual([]);
  await shots(page, info, "2-tasi");
  await transfer.getByRole("button", { name: /^8/ }).click();
  await expect(page.getByText("Adisyon Masa 8'a taşındı")).toBeVisible();
  await expect(transfer).toHaveCount(0);
  await expect(page.getByRole("heading", { name: "Masa 8" })).toBeVisible();

  await page.getByRole("button", { name: "Masalara dön" }).click();
  await expect(
    page.getByRole("button", { name: "Masa 5 — Boş" }),
  ).toBeVisible();
  await page.getByRole("button", { name: "Masa 8 — Dolu" }).click();
  await expect(page).toHaveURL(`${program.origin}/pos/${five}`);

  // Merge table 6 in, then undo it from the strip: both bills are as before.
  await action(page, "Birleştir").click();
  const merge = page.getByRole("dialog", { name: "Masaları Birleştir" });
  await expect(merge.getByRole("button", { name: /Masa 6/ })).toContainText(
    "40,00",
  );
  await shots(page, info, "3-birlestir");
  await merge.getByRole("button", { name: /Masa 6/ }).click();
  const confirm = page.getByRole("dialog", { name: "Masa Birleştirme" });
  await expect(
    confirm.getByText(
      "Masa 6 (40,00 ₺) bu masanın adisyonuna katılacak ve o masa boşalacak.",
    ),
  ).toBeVisible();
  await expect(confirm.getByText("Bu işlem geri alınamaz.")).toBeVisible();
  await shots(page, info, "4-birlestir-onay");
  await confirm.getByRole("button", { name: "Birleştir" }).click();
  await expect(
    page.getByText("Masa 6 bu adisyona birleştirildi", { exact: true }),
  ).toBeVisible();
  await expect(orders(page)).toHaveCount(2);
  const strip = page.getByTestId("merge-undo");
  await expect(strip).toContainText("Masa 6 bu adisyona birleştirildi.");
  await shots(page, info, "5-geri-al-seridi");
  await strip.getByRole("button", { name: "Geri Al" }).click();
  await expect(
    page.getByText("Masa 6 birleştirmesi geri alındı"),
  ).toBeVisible();
  await expect(strip).toHaveCount(0);
  await expect(orders(page)).toHaveCount(1);
  const back = await call<{ status: string; orders: unknown[] }>(
    page,
    "pos_get_session",
    { sessionId: six },
  );
  expect(back.status).toBe("open");
  expect(back.orders).toHaveLength(1);

  // The bill slip prints and the bill stays open; a later order makes it stale.
  const before = printer.text().length;
  await action(page, "Hesap Fişi").click();
  await expect(page.getByText("Masa 8 hesap fişi basıldı.")).toBeVisible();
  await expect
    .poll(() => printer.text().slice(before), { timeout: 10_000 })
    .toContain("HESAP FISI (ONIZLEME)");
  await send(page, ["Ayran"]);
  await expect(
    page.getByText(
      "Hesap fişi basıldıktan sonra sipariş değişti — fiş güncel değil, yeniden basın.",
    ),
  ).toBeVisible();
  await shots(page, info, "6-eski-fis");
});

test("the detail dialog saves what changed; the note opens it again", async ({
  page,
  program,
}, info) => {
  test.setTimeout(60_000);
  await enter(page, program);
  await page.goto(`${program.origin}/pos/masalar`);
  await page.getByRole("button", { name: "Masa 6 — Dolu" }).click();
  await action(page, "Detay").click();
  const detail = page.getByRole("dialog", { name: "Masa 6 — Detay" });
  await detail.getByLabel(/^Not/).fill("Alerji: fıstık");
  await detail.getByLabel("Hatırlatma (isteğe bağlı)").fill("2030-01-02T20:15");
  await detail.getByLabel("Misafir sayısı").fill("5");
  expect(await smallInDialog(page)).toEqual([]);
  await shots(page, info, "7-detay");
  await detail.getByRole("button", { name: "Kaydet" }).click();
  await expect(page.getByText("Masa detayı güncellendi.")).toBeVisible();
  await expect(page.getByText("5 kişi")).toBeVisible();
  await expect(page.getByTitle("Notu düzenle")).toHaveText("Alerji: fıstık");
  const stored = await call<{ note_remind_at: string }>(
    page,
    "pos_get_session",
    { sessionId: Number(page.url().split("/").pop()) },
  );
  expect(new Date(stored.note_remind_at).getTime()).toBe(
    new Date(2030, 0, 2, 20, 15).getTime(),
  );

  await page.getByTitle("Notu düzenle").click();
  await expect(detail.getByLabel(/^Not/)).toHaveValue("Alerji: fıstık");
  await detail.getByRole("button", { name: "Kaydet" }).click();
  await expect(page.getByText("Masa detayı güncellendi.")).toBeVisible();
});

test("interim payments: a second card charge asks first, 999 is lowered to what is left and closes the bill", async ({
  page,
  program,
}, info) => {
  test.setTimeout(90_000);
  await enter(page, program);
  const id = await billAt(page, program, "5", ["Adana Kebap"]);
  const pay = page.getByRole("dialog", { name: "Ara Tahsilat" });
  const amount = pay.getByLabel("Tahsil Edilecek Tutar");
  const take = async (text: RegExp) => {
    await pay.getByRole("button", { name: text }).click();
  };

  await action(page, "Ara Tahsilat").click();
  await expect(pay.getByText("Kalan", { exact: true }).first()).toBeVisible();
  await pay.getByRole("button", { name: "Kart", exact: true }).click();
  await amount.fill("60");
  await pay.getByLabel("Slip / İşlem No (opsiyonel)").fill("A-1");
  await take(/^Tahsil Et$/);
  await expect(
    page.getByText("Ara tahsilat alındı. Kalan: 180,00 ₺"),
  ).toBeVisible();

  await amount.fill("60");
  await take(/^Tahsil Et$/);
  await expect(
    pay.getByText(
      "Bu adisyona az önce aynı yöntem ve tutarda tahsilat yapıldı. Olası çift çekim. Yine de tahsil edilsin mi?",
    ),
  ).toBeVisible();
  await expect(
    pay.getByRole("button", { name: "Yine de Tahsil Et" }),
  ).toBeVisible();
  expect(await smallInDialog(page)).toEqual([]);
  await shots(page, info, "8-cift-cekim");
  await take(/Yine de Tahsil Et/);
  await expect(
    page.getByText("Ara tahsilat alındı. Kalan: 120,00 ₺"),
  ).toBeVisible();

  await pay.getByRole("button", { name: "Nakit", exact: true }).click();
  await amount.fill("999");
  await take(/^Tahsil Et$/);
  await expect(
    page.getByText("Tutar kalanı aşıyor — 120,00 ₺ olarak sınırlandı."),
  ).toBeVisible();
  await expect(page).toHaveURL(`${program.origin}/pos/masalar`);
  await expect(
    page.getByText("Adisyon tamamen ödendi — kapatıldı."),
  ).toBeVisible();
  expect(
    sql(
      program,
      `SELECT count(*), sum(amount) FROM session_payments WHERE session_local_id = ${id};`,
    ),
  ).toBe("3|240.0");
});

test("a closing interim payment whose bill cannot print still leaves for the map with one payment", async ({
  page,
  program,
}) => {
  test.setTimeout(90_000);
  await enter(page, program);
  const id = await billAt(page, program, "5", ["Ayran"]);
  await printer.close();
  try {
    await action(page, "Ara Tahsilat").click();
    const pay = page.getByRole("dialog", { name: "Ara Tahsilat" });
    await pay.getByRole("button", { name: "Kalan", exact: true }).click();
    await pay.getByRole("button", { name: /^Tahsil Et$/ }).click();
    await expect(page).toHaveURL(`${program.origin}/pos/masalar`, {
      timeout: 20_000,
    });
    await expect(
      page.getByText(/Kayıt alındı ancak fiş basılamadı/),
    ).toBeVisible();
    await expect(page.getByText(/Ara tahsilat alınamadı/)).toHaveCount(0);
    expect(
      sql(
        program,
        `SELECT count(*) FROM session_payments WHERE session_local_id = ${id};`,
      ),
    ).toBe("1");
    expect(
      sql(program, `SELECT status FROM sessions WHERE local_id = ${id};`),
    ).toBe("closed");
  } finally {
    await printer.reopen();
  }
});

test("a write-off closes the bill; a closed bill's payment type is fixed without reopening", async ({
  page,
  program,
}, info) => {
  test.setTimeout(90_000);
  await enter(page, program);
  await billAt(page, program, "5", ["Ayran"]);
  await action(page, "Kayba Yaz").click();
  const off = page.getByRole("dialog", { name: "Adisyonu Kayba Yaz" });
  await expect(
    off.getByText("Tutar: 40,00 ₺.", { exact: false }),
  ).toBeVisible();
  await expect(off.getByRole("button", { name: "Kayba Yaz" })).toBeDisabled();
  await off.getByLabel("Müşteri ödemeden gitti (kaçak)").check();
  expect(await smallInDialog(page)).toEqual([]);
  await shots(page, info, "9-kayba-yaz");
  await off.getByRole("button", { name: "Kayba Yaz" }).click();
  await expect(page).toHaveURL(`${program.origin}/pos/masalar`);
  await expect(
    page.getByText("Masa 5 kayba yazıldı (tahsil edilemeyen)."),
  ).toBeVisible();

  const id = await billAt(page, program, "5", ["Ayran"]);
  await call(page, "pos_close_session", {
    sessionId: id,
    serviceCharge: 0,
    paymentMethod: "nakit",
    mealCardProvider: null,
    accountId: null,
    force: false,
    approverPin: null,
  });
  await page.goto(`${program.origin}/pos/${id}`);
  const banner = page.getByTestId("closed-bill");
  await expect(banner).toContainText("Adisyon kapatıldı · salt-okunur");
  await expect(banner).toContainText("40,00");
  await page.getByRole("button", { name: "Kart", exact: true }).click();
  const fix = page.getByRole("dialog", { name: "Ödeme Tipini Düzelt" });
  await expect(fix).toContainText(
    "Ödeme tipi Kart olarak düzeltilecek. Onaylıyor musunuz?",
  );
  await shots(page, info, "10-odeme-tipi");
  await fix.getByRole("button", { name: "Onayla" }).click();
  await expect(page.getByText("Ödeme tipi düzeltildi.")).toBeVisible();
  await expect(fix).toHaveCount(0);
  expect(
    sql(
      program,
      `SELECT method FROM session_payments WHERE session_local_id = ${id};`,
    ),
  ).toBe("kart");
});

test("a line amended to 1 and a line moved to another bill, each with its kitchen slip", async ({
  page,
  program,
}, info) => {
  test.setTimeout(90_000);
  await enter(page, program);
  const id = await billAt(page, program, "5", [
    "Adana Kebap",
    "Adana Kebap",
    "Adana Kebap",
  ]);
  await send(page, ["Ayran"]);
  const lineEdit = (n: number) =>
    orders(page)
      .nth(n)
      .getByRole("button", { name: "Kalemi düzelt / iptal et / taşı" });
  const dialog = page.getByRole("dialog", { name: "Kalem düzelt" });

  let before = printer.text().length;
  await lineEdit(0).click();
  await dialog.getByRole("button", { name: "1", exact: true }).click();
  await shots(page, info, "11-adet");
  await dialog.getByRole("button", { name: "Adedi 1 yap" }).click();
  await expect(page.getByText("Adet 1 yapıldı")).toBeVisible();
  await expect(orders(page).first()).toContainText("1× Adana Kebap");
  await expect
    .poll(() => printer.text().slice(before), { timeout: 10_000 })
    .toContain("ADET D");

  before = printer.text().length;
  await lineEdit(1).click();
  await dialog.getByRole("button", { name: "Başka masaya taşı" }).click();
  await dialog.getByRole("button", { name: /Masa 6/ }).click();
  await shots(page, info, "12-kalem-tasi");
  await dialog.getByRole("button", { name: "Taşı", exact: true }).click();
  await expect(page.getByText("Kalem taşındı")).toBeVisible();
  await expect
    .poll(() => printer.text().slice(before), { timeout: 10_000 })
    .toContain("MASA DE");
  expect(printer.text().slice(before)).toContain("Ayran");
  const stored = await call<{
    orders: { status: string; items: { status: string }[] }[];
  }>(page, "pos_get_session", { sessionId: id });
  const live = stored.orders.flatMap((o) =>
    o.items.filter((i) => i.status !== "void"),
  );
  expect(live).toHaveLength(1);
});

test("an account charge over the credit limit asks for a manager's PIN, which Enter confirms", async ({
  page,
  program,
}, info) => {
  test.setTimeout(90_000);
  await enter(page, program);
  // The first member turns approvals on: the manager sets the limit, then a cashier takes over.
  const manager = await call<{ id: number }>(page, "pos_staff_create", {
    name: "Deniz Yönetici",
    pin: "2468",
    role: "yonetici",
  });
  await call(page, "pos_staff_login", { staffId: manager.id, pin: "2468" });
  const account = await call<{ local_id: number }>(
    page,
    "pos_ar_create_account",
    { input: { name: "Ayşe Hanım", phone: "05551112233", note: null } },
  );
  await call(page, "pos_ar_set_credit_limit", {
    accountId: account.local_id,
    limit: 10,
  });
  const cashier = await call<{ id: number }>(page, "pos_staff_create", {
    name: "Ece Kasiyer",
    pin: "1357",
    role: "kasiyer",
  });
  await call(page, "pos_staff_login", { staffId: cashier.id, pin: "1357" });

  // Table 5 still holds the bill of the line test: one Adana Kebap.
  await page.goto(`${program.origin}/pos/masalar`);
  await page.getByRole("button", { name: "Masa 5 — Dolu" }).click();
  await action(page, "Ara Tahsilat").click();
  const pay = page.getByRole("dialog", { name: "Ara Tahsilat" });
  await pay.getByRole("button", { name: "Cari", exact: true }).click();
  await pay
    .getByLabel("Cari Hesap")
    .selectOption({ label: "Ayşe Hanım · 05551112233 (bakiye 0,00 ₺)" });
  await pay.getByLabel("Tahsil Edilecek Tutar").fill("40");
  await pay.getByRole("button", { name: /^Tahsil Et$/ }).click();
  const prompt = page.getByRole("dialog", { name: "Kredi Limiti Aşılıyor" });
  await expect(
    prompt.getByText(
      "Bu tahsilat cari hesabın kredi limitini aşıyor. Devam etmek için yönetici PIN'i girin (yöneticiyseniz boş bırakabilirsiniz).",
    ),
  ).toBeVisible();
  const pin = prompt.getByLabel("Yönetici PIN");
  await pin.fill("2468");
  expect(await smallInDialog(page)).toEqual([]);
  await shots(page, info, "13-kredi-limiti");
  await pin.press("Enter");
  await expect(prompt).toHaveCount(0);
  await expect(
    page.getByText("Cari hesaba yazıldı. Kalan: 200,00 ₺"),
  ).toBeVisible();
  const accounts = await call<{ local_id: number; balance: number }[]>(
    page,
    "pos_ar_list_accounts",
  );
  expect(accounts.find((a) => a.local_id === account.local_id)?.balance).toBe(
    40,
  );
});
