import type { Page } from "@playwright/test";
import { test, expect, call } from "./fixtures";
import {
  atBothSizes,
  clearToasts,
  smallControls,
  smallInDialog,
} from "./helpers";

// A fresh paired device: no cashiers, so debits, payments and limits need no manager.
test.use({ paired: true, own: "accounts" });

async function createAccount(page: Page, name: string, limit: string) {
  await page
    .locator(".head")
    .getByRole("button", { name: "Yeni Cari" })
    .click();
  const form = page.getByRole("dialog", { name: "Yeni Cari Kart" });
  await expect(form.getByRole("button", { name: "OLUŞTUR" })).toBeDisabled();
  await form.getByLabel("Ad *").fill(name);
  await form.getByLabel("Kredi limiti (TL)").fill(limit);
  return form;
}

test("an account with a limit takes a debit and a cash payment, then is removed", async ({
  page,
  program,
}, info) => {
  await page.goto(program.address);
  await expect(page).not.toHaveURL(/onboarding/);
  await page.goto(`${program.origin}/pos/cari`);
  await expect(page.locator("h1")).toHaveText("Cari");
  await expect(page.getByText("Henüz cari kart yok.")).toBeVisible();

  const form = await createAccount(page, " Ayşe Yılmaz ", "1.000");
  await form.getByRole("button", { name: "OLUŞTUR" }).click();
  await expect(form).toBeHidden();
  await expect(
    page.getByText("“Ayşe Yılmaz” cari kartı oluşturuldu."),
  ).toBeVisible();
  await expect(page.getByRole("group", { name: "Cari Kart" })).toContainText(
    "1",
  );
  // Nobody owes yet.
  await expect(page.getByRole("group", { name: "Toplam Alacak" })).toBeHidden();

  await page.getByRole("button", { name: /Ayşe Yılmaz/ }).click();
  const detail = page.getByRole("dialog", { name: "Ayşe Yılmaz" });
  await expect(detail.getByText("Henüz hareket yok.")).toBeVisible();
  await expect(detail.getByText("Kredi limiti")).toBeVisible();
  await expect(detail).toContainText("0,00 ₺ / 1.000,00 ₺");
  await expect(
    detail.getByRole("button", { name: "Sil", exact: true }),
  ).toBeVisible();

  // A debit without a note is refused by the command, and the refusal is shown.
  await detail.getByRole("button", { name: "Borç Yaz" }).click();
  const debit = page.getByRole("dialog", { name: "Borç Yaz" });
  await expect(debit).toContainText("Ayşe Yılmaz · Bakiye 0,00 ₺");
  await expect(debit.getByRole("button", { name: "BORÇ YAZ" })).toBeDisabled();
  await debit.getByLabel("Tutar (TL) *").fill("900");
  await debit.getByRole("button", { name: "BORÇ YAZ · 900,00 ₺" }).click();
  await expect(
    page.getByText(
      "Borç yazılamadı: manuel borç için gerekçe (not) zorunludur",
    ),
  ).toBeVisible();
  await expect(debit).toBeVisible();

  await debit.getByLabel("Açıklama").fill("Devir bakiyesi");
  await debit.getByRole("button", { name: "BORÇ YAZ · 900,00 ₺" }).click();
  await expect(debit).toBeHidden();
  await expect(
    page.getByText("900,00 ₺ borç yazıldı. Bakiye: 900,00 ₺"),
  ).toBeVisible();
  await expect(detail.getByText("Limite yaklaşıldı")).toBeVisible();
  await expect(detail).toContainText("900,00 ₺ / 1.000,00 ₺");
  await expect(
    detail.getByRole("button", { name: "Sil", exact: true }),
  ).toBeHidden();
  const rows = detail.locator(".statement li");
  await expect(rows).toHaveCount(1);
  await expect(rows.first()).toContainText("Borç");
  await expect(rows.first()).toContainText("Devir bakiyesi");
  await expect(rows.first()).toContainText("+900,00 ₺");
  await expect(detail.getByText("Alacak Yaşlandırma")).toBeVisible();
  await expect(detail.getByText("0-30 gün")).toBeVisible();
  await clearToasts(page);
  await atBothSizes(page, info, "account-detail");

  await detail.getByRole("button", { name: "Kapat" }).click();
  await expect(
    page.getByRole("group", { name: "Toplam Alacak" }),
  ).toContainText("900,00 ₺");
  await expect(page.getByRole("button", { name: /Ayşe Yılmaz/ })).toContainText(
    "borçlu",
  );
  await atBothSizes(page, info, "account-list");
  expect(await smallControls(page)).toEqual([]);

  await page.getByRole("button", { name: /Ayşe Yılmaz/ }).click();
  await detail.getByRole("button", { name: "Tahsilat Al" }).click();
  const pay = page.getByRole("dialog", { name: "Tahsilat Al" });
  await expect(pay.getByLabel("Tutar (TL) *")).toHaveValue("900,00");
  await expect(
    pay.getByRole("button", { name: "Kalan borcun tamamı (900,00 ₺)" }),
  ).toBeVisible();
  await expect(
    pay.getByText("Nakit tahsilat gün sonu kasa mutabakatına girer."),
  ).toBeVisible();
  expect(await smallInDialog(page)).toEqual([]);
  // Cash goes into the day's drawer: without an open day the payment is refused and the dialog stays.
  await pay.getByRole("button", { name: "TAHSİL ET · 900,00 ₺" }).click();
  await expect(
    page.getByText(
      "Tahsilat kaydedilemedi: Gün açık değil. Önce Gün ekranından günü açın.",
    ),
  ).toBeVisible();
  await expect(pay).toBeVisible();
  await call(page, "pos_day_open", { openingFloat: 0, note: null });
  await pay.getByRole("button", { name: "TAHSİL ET · 900,00 ₺" }).click();
  await expect(pay).toBeHidden();
  await expect(
    page.getByText(
      "900,00 ₺ tahsil edildi (nakit — kasaya girdi). Kalan: 0,00 ₺",
    ),
  ).toBeVisible();
  await expect(rows).toHaveCount(2);
  await expect(rows.first()).toContainText("Tahsilat · Nakit");
  await expect(rows.first()).toContainText("−900,00 ₺");
  await expect(detail.getByText("Alacak Yaşlandırma")).toBeHidden();

  await detail.getByRole("button", { name: "Sil", exact: true }).click();
  const del = page.getByRole("dialog", { name: "Cari Kartı Sil" });
  await expect(del).toContainText(
    "Ayşe Yılmaz cari kartı listeden kaldırılacak.",
  );
  await del.getByRole("button", { name: "SİL" }).click();
  await expect(del).toBeHidden();
  await expect(detail).toBeHidden();
  await expect(
    page.getByText("“Ayşe Yılmaz” cari kartı silindi."),
  ).toBeVisible();
  await expect(page.getByText("Henüz cari kart yok.")).toBeVisible();
});

test("a failed limit after the create leaves the form editing the new account", async ({
  page,
  program,
}) => {
  await page.goto(program.address);
  await expect(page).not.toHaveURL(/onboarding/);
  await page.goto(`${program.origin}/pos/cari`);
  await expect(page.locator("h1")).toHaveText("Cari");
  let refused = false;
  await page.route("**/ipc/invoke/pos_ar_set_credit_limit", async (route) => {
    if (refused) return route.continue();
    refused = true;
    await route.fulfill({
      status: 200,
      contentType: "application/json",
      body: JSON.stringify({ err: "bu işlem için yönetici yetkisi gerekir" }),
    });
  });
  const form = await createAccount(page, "Bakkal Mehmet", "500");
  await form.getByRole("button", { name: "OLUŞTUR" }).click();
  await expect(
    page.getByText("Kaydedilemedi: bu işlem için yönetici yetkisi gerekir"),
  ).toBeVisible();
  const editing = page.getByRole("dialog", { name: "Cari Kartı Düzenle" });
  await expect(editing).toBeVisible();
  await editing.getByRole("button", { name: "GÜNCELLE" }).click();
  await expect(editing).toBeHidden();
  await expect(page.getByText("Cari kart güncellendi.")).toBeVisible();

  const accounts = await call<{ name: string; credit_limit: number | null }[]>(
    page,
    "pos_ar_list_accounts",
  );
  expect(accounts.filter((a) => a.name === "Bakkal Mehmet")).toEqual([
    expect.objectContaining({ credit_limit: 500 }),
  ]);
});

test("a payment retried after a failure keeps its key; a new amount gets a new one", async ({
  page,
  program,
}) => {
  await page.goto(program.address);
  await expect(page).not.toHaveURL(/onboarding/);
  await page.goto(`${program.origin}/pos/cari`);
  const created = await call<{ local_id: number }>(
    page,
    "pos_ar_create_account",
    { input: { name: "Çınar Kafe", phone: "0532 000 00 00", note: null } },
  );
  await call(page, "pos_ar_record_debit", {
    accountId: created.local_id,
    amount: 300,
    note: "Devir",
  });
  await page.reload();
  const keys: string[] = [];
  let failures = 1;
  await page.route("**/ipc/invoke/pos_ar_record_payment", async (route) => {
    keys.push(route.request().postDataJSON().idemUid);
    if (failures-- > 0)
      return route.fulfill({
        status: 200,
        contentType: "application/json",
        body: JSON.stringify({ err: "veritabanı meşgul" }),
      });
    return route.continue();
  });
  // The phone finds the account too.
  await page.getByLabel("Cari ara").fill("0532 000");
  await page.getByRole("button", { name: /Çınar Kafe/ }).click();
  const detail = page.getByRole("dialog", { name: "Çınar Kafe" });
  await detail.getByRole("button", { name: "Tahsilat Al" }).click();
  const pay = page.getByRole("dialog", { name: "Tahsilat Al" });
  await pay.getByLabel("Tutar (TL) *").fill("100");
  await pay.getByRole("button", { name: "Kart" }).click();
  await pay.getByRole("button", { name: "TAHSİL ET · 100,00 ₺" }).click();
  await expect(page.getByText(/Tahsilat kaydedilemedi/)).toBeVisible();
  failures = 1;
  await pay.getByRole("button", { name: "TAHSİL ET · 100,00 ₺" }).click();
  await expect(page.getByText(/Tahsilat kaydedilemedi/)).toBeVisible();
  await pay.getByLabel("Tutar (TL) *").fill("120,5");
  await pay.getByRole("button", { name: "TAHSİL ET · 120,50 ₺" }).click();
  await expect(pay).toBeHidden();
  await expect(
    page.getByText("120,50 ₺ tahsil edildi. Kalan: 179,50 ₺"),
  ).toBeVisible();
  expect(keys).toHaveLength(3);
  expect(keys[1]).toBe(keys[0]);
  expect(keys[2]).not.toBe(keys[0]);
});

test("a full statement page offers the older rows, read from where it ends", async ({
  page,
  program,
}) => {
  await page.goto(program.address);
  await expect(page).not.toHaveURL(/onboarding/);
  await call(page, "pos_ar_create_account", {
    input: { name: "Eski Müşteri", phone: null, note: "Yıllardır gelir" },
  });
  const offsets: number[] = [];
  await page.route("**/ipc/invoke/pos_ar_list_transactions", async (route) => {
    const { offset } = route.request().postDataJSON();
    offsets.push(offset);
    const n = offset === 0 ? 200 : 3;
    const rows = Array.from({ length: n }, (_, i) => ({
      local_id: 1000 - offset - i,
      account_local_id: 1,
      kind: "debit",
      amount: 1,
      order_local_id: i === 0 ? 42 : null,
      note: null,
      method: null,
      created_at: "2026-12-01T10:00:00Z",
      uid: `u${offset + i}`,
    }));
    await route.fulfill({
      status: 200,
      contentType: "application/json",
      body: JSON.stringify({ ok: rows }),
    });
  });
  await page.goto(`${program.origin}/pos/cari`);
  await page.getByRole("button", { name: /Eski Müşteri/ }).click();
  const detail = page.getByRole("dialog", { name: "Eski Müşteri" });
  await expect(detail.getByText("Yıllardır gelir")).toBeVisible();
  const rows = detail.locator(".statement li");
  await expect(rows).toHaveCount(200);
  await expect(rows.first()).toContainText("Adisyon #42");
  await detail.getByRole("button", { name: "Daha eskiyi yükle" }).click();
  await expect(rows).toHaveCount(203);
  await expect(
    detail.getByRole("button", { name: "Daha eskiyi yükle" }),
  ).toBeHidden();
  expect(offsets).toEqual([0, 200]);
});
