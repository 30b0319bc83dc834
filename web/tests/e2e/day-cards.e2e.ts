import type { Page } from "@playwright/test";
import { execFileSync } from "node:child_process";
import { test, expect, call } from "./fixtures";
import {
  databaseOf,
  fakePrinter,
  openTable,
  prepare,
  shots,
  smallControls,
  smallInDialog,
} from "./helpers";

// The day screen's cards inside an open day and the expenses screen, one venue through the day: shifts, cash in
// and out, an expense from the drawer, a drawer opened without a sale, today's closed bills, then a closed day's
// corrections and the handover to a second cashier. The printer on 127.0.0.1 takes every print and the pulse.
test.use({ paired: true, own: "day-cards" });
test.describe.configure({ mode: "serial" });

type Sent = { name: string; args: Record<string, unknown> };

function recordCalls(page: Page): Sent[] {
  const sent: Sent[] = [];
  page.on("request", (r) => {
    const m = /\/ipc\/invoke\/([a-z_]+)/.exec(r.url());
    if (m) sent.push({ name: m[1], args: JSON.parse(r.postData() ?? "{}") });
  });
  return sent;
}

const PRODUCTS = [
  ["Ayran", 20],
  ["Künefe", 100],
] as const;

let printer: Awaited<ReturnType<typeof fakePrinter>>;
test.beforeAll(async () => {
  printer = await fakePrinter();
});
test.afterAll(async () => {
  await printer.close();
});

const shiftCard = (page: Page) =>
  page.getByRole("region", { name: "Vardiya", exact: true });
const cashCard = (page: Page) =>
  page.getByRole("region", { name: "Kasa Giriş / Çıkış" });
const toast = (page: Page, text: string) =>
  page.getByText(text, { exact: true }).last();

/** "1.234,50 ₺" → 1234.5 */
const lira = (text: string) =>
  Number(
    text
      .replace(/[^\d,.-]/g, "")
      .replace(/\./g, "")
      .replace(",", "."),
  );

async function expectedCash(page: Page): Promise<number> {
  const line = page.locator(".line", { hasText: "Beklenen Kasa" });
  return lira(await line.locator(".value").innerText());
}

/** A bill of the given products at a free table, sent to the kitchen; answers its id. */
async function billWith(
  page: Page,
  program: Parameters<typeof openTable>[1],
  tableNo: string,
  products: string[],
) {
  const { sessionId } = await openTable(page, program, tableNo, "2");
  const cart = page.getByRole("complementary", { name: "Yeni Sipariş" });
  for (const p of products)
    await page
      .getByRole("button", { name: new RegExp(`^${p}`) })
      .first()
      .click();
  await cart.getByRole("button", { name: /Mutfağa Gönder/ }).click();
  await expect(page.getByTestId("bill-order")).toHaveCount(1);
  return sessionId;
}

const closeBill = (page: Page, sessionId: number, paymentMethod: string) =>
  call(page, "pos_close_session", {
    sessionId,
    serviceCharge: 0,
    paymentMethod,
    mealCardProvider: null,
    accountId: null,
    force: false,
    approverPin: null,
  });

/** A new page first takes the program's address, which lets it in. */
async function enter(page: Page, program: { address: string }) {
  await page.setViewportSize({ width: 1366, height: 768 });
  await page.goto(program.address);
  await expect(page).not.toHaveURL(/onboarding/);
}

async function toDay(page: Page, program: { origin: string }) {
  await page.goto(`${program.origin}/pos/gun`);
  await expect(shiftCard(page)).toBeVisible();
}

let table5 = 0;
let table6 = 0;

test("a shift of 500 with a cash sale closes at 540 with a reason; an open bill asks before the forced close; the X report prints", async ({
  page,
  program,
}, info) => {
  test.setTimeout(180_000);
  await page.setViewportSize({ width: 1366, height: 768 });
  await prepare(page, program, printer.port(), PRODUCTS);
  await toDay(page, program);
  const card = shiftCard(page);
  await expect(card.getByText("Açık vardiya yok")).toBeVisible();
  // No closed shift yet: the day's float (0) is proposed.
  await expect(card.getByLabel("Vardiya Açılış Kasası (TL)")).toHaveValue(
    "0,00",
  );
  await card.getByLabel("Vardiya Açılış Kasası (TL)").fill("500");
  await card.getByRole("button", { name: "VARDİYA AÇ" }).click();
  await expect(toast(page, "Vardiya açıldı.")).toBeVisible();
  await expect(card.getByText(/^Vardiya Açık · /)).toBeVisible();
  expect(await smallControls(page)).toEqual([]);
  await shots(page, info, "1-vardiya-acik");

  table5 = await billWith(page, program, "5", ["Ayran"]);
  await closeBill(page, table5, "nakit");

  await toDay(page, program);
  const sent = recordCalls(page);
  await card.getByLabel("Sayılan Nakit").fill("540");
  await card.getByRole("button", { name: "VARDİYAYI KAPAT" }).click();
  const panel = card.getByRole("group", {
    name: "Kasa farkı — gerekçe gerekli",
  });
  await expect(panel).toBeVisible();
  await panel.getByRole("button", { name: "Gerekçeyle Kapat" }).click();
  await expect(panel.getByText("Kasa farkı gerekçesi zorunlu.")).toBeVisible();
  await panel.getByLabel("Gerekçe (zorunlu)").fill("bozuk para kasası");
  await shots(page, info, "2-kasa-farki");
  await panel.getByRole("button", { name: "Gerekçeyle Kapat" }).click();
  await expect(toast(page, "Vardiya kapatıldı. Fark: 20,00 ₺")).toBeVisible();
  await expect(panel).toBeHidden();
  const closes = sent.filter((s) => s.name === "pos_shift_close");
  expect(closes.map((c) => c.args)).toEqual([
    expect.objectContaining({
      countedCash: 540,
      force: false,
      varianceReason: null,
    }),
    expect.objectContaining({
      countedCash: 540,
      force: false,
      varianceReason: "bozuk para kasası",
      approverPin: null,
    }),
  ]);
  await expect(card.getByText("Fark: 20,00 ₺")).toBeVisible();

  // The next shift is proposed the count of the last one; an open bill stops its close until confirmed.
  table6 = await billWith(page, program, "6", ["Künefe"]);
  await toDay(page, program);
  await expect(card.getByLabel("Vardiya Açılış Kasası (TL)")).toHaveValue(
    "540,00",
  );
  await card.getByRole("button", { name: "VARDİYA AÇ" }).click();
  await expect(card.getByText(/^Vardiya Açık · /)).toBeVisible();

  await card.getByRole("button", { name: "X RAPORU (ARA MUTABAKAT)" }).click();
  const x = card.getByRole("group", { name: "X Raporu" });
  await expect(x.getByText(/^X Raporu · .* \(0 sipariş\)$/)).toBeVisible();
  await expect(x.locator("dd").last()).toHaveText("540,00 ₺");
  await shots(page, info, "3-x-raporu");
  await x.getByRole("button", { name: "X Raporu Yazdır" }).click();
  await expect(toast(page, "Vardiya X raporu yazdırıldı.")).toBeVisible();
  await expect
    .poll(() => printer.text(), { timeout: 15_000 })
    .toContain("Acilis Kasasi");

  await card.getByLabel("Sayılan Nakit").fill("540");
  await card.getByRole("button", { name: "VARDİYAYI KAPAT" }).click();
  const warning = card
    .getByRole("alert")
    .filter({ hasText: "Yine de kapatmak" });
  await expect(warning).toContainText("açık masa adisyonu var");
  await shots(page, info, "4-acik-masa");
  await warning.getByRole("button", { name: "Evet, yine de kapat" }).click();
  await expect(toast(page, "Vardiya kapatıldı. Fark: 0,00 ₺")).toBeVisible();
  expect(
    sent.filter((s) => s.name === "pos_shift_close").at(-1)?.args,
  ).toMatchObject({
    force: true,
    varianceReason: null,
    approverPin: null,
  });
  await expect(card.getByText("Açık vardiya yok")).toBeVisible();
});

test("a paid-out of 40 lowers the expected cash at once; its edit and delete need their reasons", async ({
  page,
  program,
}, info) => {
  test.setTimeout(120_000);
  await enter(page, program);
  await toDay(page, program);
  const cash = cashCard(page);
  await expect(cash.getByText("Bugün kasa giriş/çıkışı yok.")).toBeVisible();
  await expect.poll(() => expectedCash(page)).toBeGreaterThan(0);
  // No day closed yet: nothing to correct.
  await expect(
    page.getByRole("button", { name: "Geçmiş Gün Kasa Düzeltmesi" }),
  ).toHaveCount(0);
  const before = await expectedCash(page);

  const sent = recordCalls(page);
  await cash.getByLabel("Tutar").fill("40");
  await cash.getByRole("button", { name: "Ekle" }).click();
  await expect(toast(page, "Kasa çıkışı kaydedildi")).toBeVisible();
  await expect.poll(() => expectedCash(page)).toBeCloseTo(before - 40, 2);
  const add = sent.find((s) => s.name === "pos_cash_movement_add")!.args;
  expect(add).toMatchObject({
    kind: "paid_out",
    amount: 40,
    reason: "tedarikci_odeme",
    note: null,
  });
  expect(add.idemUid).toMatch(/^[0-9a-f-]{36}$/);
  const row = cash.getByTestId("cash-movement");
  await expect(row).toContainText("Tedarikçi ödemesi");
  await expect(row).toContainText("−40,00 ₺");
  await shots(page, info, "5-kasa-hareketi");

  await row.getByRole("button", { name: "Kasa hareketini düzenle" }).click();
  const edit = page.getByRole("dialog", { name: "Kasa Hareketini Düzenle" });
  await edit.getByPlaceholder("Tutar").fill("12,5");
  await expect(edit.getByRole("button", { name: "Kaydet" })).toBeDisabled();
  await edit
    .getByPlaceholder("Düzeltme gerekçesi (zorunlu)")
    .fill("yanlış tutar");
  expect(await smallInDialog(page)).toEqual([]);
  await shots(page, info, "6-hareket-duzenle");
  await edit.getByRole("button", { name: "Kaydet" }).click();
  await expect(toast(page, "Kasa hareketi güncellendi")).toBeVisible();
  await expect(edit).toBeHidden();
  await expect(row).toContainText("−12,50 ₺");
  await expect.poll(() => expectedCash(page)).toBeCloseTo(before - 12.5, 2);
  expect(
    sent.find((s) => s.name === "pos_cash_movement_edit")?.args,
  ).toMatchObject({
    amount: 12.5,
    editReason: "yanlış tutar",
  });

  await row.getByRole("button", { name: "Kasa hareketini sil" }).click();
  const del = page.getByRole("dialog", { name: "Kasa Hareketini Sil" });
  await expect(del.getByTestId("movement-summary")).toHaveText(
    "Tedarikçi ödemesi · −12,50 ₺",
  );
  await expect(del.getByRole("button", { name: "Sil" })).toBeDisabled();
  await del.getByPlaceholder("Silme gerekçesi (zorunlu)").fill("mükerrer");
  await shots(page, info, "7-hareket-sil");
  await del.getByRole("button", { name: "Sil" }).click();
  await expect(toast(page, "Kasa hareketi silindi")).toBeVisible();
  await expect(cash.getByText("Bugün kasa giriş/çıkışı yok.")).toBeVisible();
  await expect.poll(() => expectedCash(page)).toBeCloseTo(before, 2);
});

test("an expense of 123,45 from the drawer lowers the day's expected cash and warns against paying it again", async ({
  page,
  program,
}, info) => {
  test.setTimeout(120_000);
  await enter(page, program);
  await toDay(page, program);
  await expect.poll(() => expectedCash(page)).toBeGreaterThan(0);
  const before = await expectedCash(page);

  await page.goto(`${program.origin}/pos/gider`);
  await expect(
    page.getByRole("heading", { name: "Gider / Fatura" }),
  ).toBeVisible();
  await expect(page.getByText("Bugün gider kaydı yok")).toBeVisible();
  await shots(page, info, "8-gider-bos");
  await page.getByRole("button", { name: "Gider Ekle" }).click();
  const dialog = page.getByRole("dialog", { name: "Gider / Fatura Ekle" });
  const save = dialog.getByRole("button", { name: "Kaydet" });
  await expect(dialog.getByText("Tedarikçi / firma adı girin.")).toBeVisible();
  await dialog.getByLabel("Tedarikçi / Firma").fill("Pazarcı");
  await dialog.getByLabel("Tutar (KDV dahil)").fill("123,45");
  await dialog.getByLabel("İçindeki KDV").fill("123,46");
  await expect(
    dialog.getByText("KDV, toplam tutardan büyük olamaz."),
  ).toBeVisible();
  await dialog.getByLabel("İçindeki KDV").fill("10");
  await expect(
    dialog.getByText("Kasadan para alındıysa parayı alan kişiyi yazın."),
  ).toBeVisible();
  await expect(save).toBeDisabled();
  await dialog.getByLabel("Parayı alan kişi").fill("Çırak Mehmet");
  expect(await smallInDialog(page)).toEqual([]);
  await shots(page, info, "9-gider-ekle");
  const sent = recordCalls(page);
  await save.click();
  await expect(toast(page, "Gider kaydedildi")).toBeVisible();
  expect(
    sent.find((s) => s.name === "pos_expense_create")?.args.input,
  ).toMatchObject({
    supplier: "Pazarcı",
    amount_cents: 12345,
    vat_cents: 1000,
    payment_method: "nakit",
    from_drawer: true,
    paid_to: "Çırak Mehmet",
  });
  const tile = page.getByRole("group", { name: "Kasadan Çıkan" });
  await expect(tile).toContainText("123,45 ₺");
  await expect(page.getByRole("row", { name: /Pazarcı/ })).toContainText(
    "Kasadan",
  );
  await expect(page.getByRole("row", { name: /Pazarcı/ })).toContainText(
    "KDV 10,00 ₺",
  );
  expect(await smallControls(page)).toEqual([]);
  await shots(page, info, "10-gider-liste");

  await toDay(page, program);
  await expect.poll(() => expectedCash(page)).toBeCloseTo(before - 123.45, 2);
  const cash = cashCard(page);
  await cash.getByLabel("Kasa hareketi nedeni").selectOption("gider_fatura");
  const warn = cash.getByTestId("double-payment");
  await expect(warn).toContainText(
    "işaretli 1 gider (123,45 ₺) zaten kasadan düşüldü",
  );
  await expect(
    warn.getByRole("link", { name: "Gider sayfasını" }),
  ).toHaveAttribute("href", "/pos/gider");
  await cash.getByLabel("Kasa hareketi nedeni").selectOption("personel_avans");
  await expect(warn).toBeHidden();
});

test("a drawer opened without a sale sends the pulse and is counted in the no-sale section", async ({
  page,
  program,
}, info) => {
  test.setTimeout(90_000);
  await enter(page, program);
  await toDay(page, program);
  const pulses = () => printer.text().split("\x1bp").length - 1;
  const pulsesBefore = pulses();
  await page.getByRole("button", { name: "Çekmece Aç" }).click();
  const dialog = page.getByRole("dialog", { name: "Çekmece Aç — Gerekçe" });
  const confirm = dialog.getByRole("button", { name: "Çekmece Aç" });
  await expect(confirm).toBeDisabled();
  await dialog.getByRole("button", { name: "Bozuk para" }).click();
  await dialog.getByLabel("Not (isteğe bağlı)").fill("50 TL bozuldu");
  expect(await smallInDialog(page)).toEqual([]);
  await shots(page, info, "11-cekmece");
  await confirm.click();
  await expect(toast(page, "Çekmece açıldı (kaydedildi).")).toBeVisible();
  await expect.poll(pulses, { timeout: 15_000 }).toBeGreaterThan(pulsesBefore);
  const section = page.getByRole("region", {
    name: "Satışsız Çekmece Açma (bugün)",
  });
  await expect(section).toContainText("1 kez");
  await expect(section).toContainText("Bozuk para");
  await shots(page, info, "12-satissiz");
});

test("today's closed bill is refunded through the refund dialog and another reopened into its bill", async ({
  page,
  program,
}, info) => {
  test.setTimeout(120_000);
  await enter(page, program);
  await closeBill(page, table6, "kart");
  await toDay(page, program);
  const section = page.getByRole("region", {
    name: "Kapanmış Adisyonlar (bugün)",
  });
  const bill5 = section
    .getByTestId("closed-bill")
    .filter({ hasText: "Masa 5" });
  await expect(bill5).toContainText("Masa 5 · Pencere");
  await expect(bill5).toContainText("Nakit");
  await bill5.getByRole("button", { name: /Masa 5/ }).click();
  const order = bill5.getByTestId("closed-bill-order");
  await expect(order).toContainText("1×Ayran");
  await shots(page, info, "13-kapanmis");
  await order.getByRole("button", { name: "İade" }).click();
  const refund = page.getByRole("dialog", { name: /— İade$/ });
  await refund.getByLabel("Neden (zorunlu)").fill("müşteri beğenmedi");
  await refund.getByRole("button", { name: "Stoğa Geri" }).click();
  await refund.getByRole("button", { name: "İadeyi Onayla" }).click();
  await expect(page.getByText(/^İade işlendi: 20,00 ₺/)).toBeVisible();
  await expect(bill5).toContainText("İade -20,00 ₺");

  const bill6 = section
    .getByTestId("closed-bill")
    .filter({ hasText: "Masa 6" });
  await expect(bill6).toContainText("Kart");
  await bill6.getByRole("button", { name: "Geri Aç" }).click();
  const reopen = page.getByRole("dialog", { name: "Adisyonu Geri Aç" });
  await expect(reopen.getByRole("button", { name: "Geri Aç" })).toBeDisabled();
  await reopen.getByRole("button", { name: "Yanlış ödeme tipi" }).click();
  expect(await smallInDialog(page)).toEqual([]);
  await shots(page, info, "14-geri-ac");
  await reopen.getByRole("button", { name: "Geri Aç" }).click();
  await expect(page).toHaveURL(`${program.origin}/pos/${table6}`);
  await expect(
    toast(page, "Masa 6 adisyonu geri açıldı — doğru şekilde yeniden kapatın."),
  ).toBeVisible();
  await closeBill(page, table6, "nakit");
});

test("a closed day is corrected and refunded onto today; its expenses are read-only", async ({
  page,
  program,
}, info) => {
  test.setTimeout(120_000);
  await enter(page, program);
  await call(page, "pos_day_close", {
    countedCash: 0,
    note: null,
    denominations: null,
    varianceReason: "sayım yapılmadı",
    approverPin: null,
    countedCard: null,
    countedMealCard: null,
  });
  await call(page, "pos_day_open", { openingFloat: 0, note: null });
  await toDay(page, program);
  const sent = recordCalls(page);
  await page
    .getByRole("button", { name: "Geçmiş Gün Kasa Düzeltmesi" })
    .click();
  const fix = page.getByRole("dialog", { name: "Geçmiş Gün Kasa Düzeltmesi" });
  await expect(fix.getByLabel("Düzeltilecek gün (kapalı)")).toHaveValue(/\d+/);
  await fix
    .getByRole("button", { name: "Kasada EKSİK çıkmıştı (bugünden −düş)" })
    .click();
  await fix.getByLabel("Tutar (₺)").fill("12,5");
  await fix.getByLabel("Açıklama").fill("sayım hatası");
  expect(await smallInDialog(page)).toEqual([]);
  await shots(page, info, "15-gecmis-duzeltme");
  await fix.getByRole("button", { name: "Bugüne Yaz" }).click();
  await expect(
    toast(page, "Kasa düzeltmesi bugüne yazıldı (−12,50 ₺)."),
  ).toBeVisible();
  const correction = sent.find(
    (s) => s.name === "pos_cross_day_cash_correction",
  )!.args;
  expect(correction).toMatchObject({
    amountSigned: -12.5,
    note: "sayım hatası",
    approverPin: null,
  });
  expect(correction.idemUid).toMatch(/^[0-9a-f-]{36}$/);

  await page.getByRole("button", { name: "Geçmiş Gün Satış İadesi" }).click();
  const back = page.getByRole("dialog", { name: "Geçmiş Gün Satış İadesi" });
  await back.getByRole("button", { name: "İadeyi Yaz" }).click();
  await expect(toast(page, "İade kalemi adını girin.")).toBeVisible();
  await back.getByLabel("Kalem").fill("Ayran");
  await back.getByLabel("İade tutarı (₺)").fill("20");
  await shots(page, info, "16-gecmis-iade");
  await back.getByRole("button", { name: "İadeyi Yaz" }).click();
  await expect(
    toast(page, "Cross-gün iade bugüne yazıldı (20,00 ₺ nakit)."),
  ).toBeVisible();
  expect(
    sent.find((s) => s.name === "pos_cross_day_sale_refund")?.args,
  ).toMatchObject({
    itemName: "Ayran",
    amount: 20,
    isCash: true,
    isTip: false,
  });
  await expect(cashCard(page).getByTestId("cash-movement")).toHaveCount(2);

  await page.goto(`${program.origin}/pos/gider`);
  await page.getByLabel("Görüntülenecek gün").selectOption({ index: 1 });
  await expect(page.getByText(/— geçmiş gün \(salt okunur\)$/)).toBeVisible();
  await expect(page.getByRole("button", { name: "Gider Ekle" })).toBeDisabled();
  await expect(page.getByRole("row", { name: /Pazarcı/ })).toBeVisible();
  await shots(page, info, "17-gecmis-gider");
});

test("a handover with the second cashier's PIN opens a shift stamped to them; a closed day's expense asks for the PIN after the refusal", async ({
  page,
  program,
}, info) => {
  test.setTimeout(150_000);
  await enter(page, program);
  const manager = await call<{ id: number }>(page, "pos_staff_create", {
    name: "Deniz Yönetici",
    pin: "2468",
    role: "yonetici",
  });
  await call(page, "pos_staff_login", { staffId: manager.id, pin: "2468" });
  await call(page, "pos_staff_create", {
    name: "Ece Kasiyer",
    pin: "1357",
    role: "kasiyer",
  });
  await page.reload();
  await toDay(page, program);
  const card = shiftCard(page);
  await card.getByRole("button", { name: "VARDİYA AÇ" }).click();
  await expect(
    card.getByText(/^Vardiya Açık · .* · Deniz Yönetici$/),
  ).toBeVisible();
  await card.getByLabel("Sayılan Nakit").fill("5");
  await card.getByRole("button", { name: "DEVRET (yeni vardiya)" }).click();
  const confirm = page.getByRole("dialog", { name: "Vardiya Devri" });
  await expect(confirm).toContainText(
    "yeni vardiya 5,00 ₺ açılış kasasıyla açılacak",
  );
  await expect(
    confirm.getByRole("button", { name: "Evet, devret" }),
  ).toBeDisabled();
  await confirm.getByLabel("Devralan kasiyerin PIN'i").fill("1357");
  expect(await smallInDialog(page)).toEqual([]);
  await shots(page, info, "18-devir");
  const sent = recordCalls(page);
  await confirm.getByLabel("Devralan kasiyerin PIN'i").press("Enter");
  // The count differs from the expected cash: the reason is asked and the handover repeated with the same PIN.
  const panel = card.getByRole("group", {
    name: "Kasa farkı — gerekçe gerekli",
  });
  await expect(
    panel.getByRole("button", { name: "Gerekçeyle Devret" }),
  ).toBeVisible();
  await panel.getByLabel("Gerekçe (zorunlu)").fill("sayım hatası");
  await panel.getByRole("button", { name: "Gerekçeyle Devret" }).click();
  await expect(
    page.getByText(/^Vardiya devredildi\. Yeni vardiya açılışı: 5,00 ₺$/),
  ).toBeVisible();
  await expect(
    card.getByText(/^Vardiya Açık · .* · Ece Kasiyer$/),
  ).toBeVisible();
  // The new cashier is the one logged in now.
  await expect(page.getByText("Ece Kasiyer", { exact: true })).toBeVisible();
  const handovers = sent
    .filter((s) => s.name === "pos_shift_handover")
    .map((s) => s.args);
  expect(handovers).toEqual([
    expect.objectContaining({ newStaffPin: "1357", varianceReason: null }),
    expect.objectContaining({
      newStaffPin: "1357",
      varianceReason: "sayım hatası",
    }),
  ]);
  await shots(page, info, "19-devredildi");

  // The manager again, with a login older than the approval window: the closed day's cancel needs the PIN.
  await call(page, "pos_staff_login", { staffId: manager.id, pin: "2468" });
  execFileSync("sqlite3", [
    databaseOf(program),
    "UPDATE meta SET value = '2020-01-01T00:00:00Z' WHERE key = 'active_staff_since';",
  ]);
  await page.goto(`${program.origin}/pos/gider`);
  await page.getByLabel("Görüntülenecek gün").selectOption({ index: 1 });
  await page.getByRole("button", { name: "Pazarcı giderini iptal et" }).click();
  const cancel = page.getByRole("dialog", { name: "Gideri İptal Et" });
  await expect(cancel).toContainText(
    "Kasadan alınmıştı — iptal kasa çıkışını geri yazar.",
  );
  await cancel.getByLabel("İptal gerekçesi").fill("Mü");
  await expect(
    cancel.getByText("Gerekçe en az 3 karakter olmalı."),
  ).toBeVisible();
  await expect(cancel.getByRole("button", { name: "İptal Et" })).toBeDisabled();
  await cancel.getByLabel("İptal gerekçesi").fill("Mükerrer kayıt");
  await cancel.getByRole("button", { name: "İptal Et" }).click();
  const pin = cancel.getByLabel("Yönetici PIN'i — bu giderin günü kapalı");
  await expect(pin).toBeVisible();
  await expect(cancel).toContainText(
    "kapalı bir güne ait; bugünün kasasına dokunulmaz",
  );
  await expect(cancel.getByText("Para bugün kasaya geri kondu")).toBeVisible();
  await pin.fill("2468");
  expect(await smallInDialog(page)).toEqual([]);
  await shots(page, info, "20-gider-iptal-pin");
  await cancel.getByRole("button", { name: "İptal Et" }).click();
  await expect(
    toast(
      page,
      "Gider iptal edildi (kapalı günün gideri — bugünün kasasına dokunulmadı)",
    ),
  ).toBeVisible();
  await expect(page.getByText("Bu günde gider kaydı yok")).toBeVisible();
});
