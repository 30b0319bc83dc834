import type { Page, Route } from "@playwright/test";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test, expect, call, type Program } from "./fixtures";
import { keep, smallControls } from "./helpers";

// One paired device of its own: the steps change its settings, take backups and restore one.
test.use({ paired: true, own: "settings" });

async function openSettings(page: Page, program: Program, tab?: string) {
  await page.goto(`${program.origin}/pos/ayarlar`);
  await expect(
    page.getByRole("heading", { name: "POS Ayarları" }),
  ).toBeVisible();
  if (tab) await page.getByRole("tab", { name: tab }).click();
}

async function settings(page: Page) {
  return call<Record<string, unknown>>(page, "pos_get_settings");
}

function failing(route: Route, text: string) {
  return route.fulfill({
    status: 200,
    contentType: "application/json",
    body: JSON.stringify({ err: text }),
  });
}

test("the frame lists eleven tabs with Genel first and shows its texts", async ({
  page,
  program,
}, info) => {
  await page.goto(program.address);
  await openSettings(page, program);
  await expect(
    page.getByText("Tezgah kasası davranışını buradan yönetin."),
  ).toBeVisible();
  await expect(page.getByRole("tab")).toHaveText([
    "Genel",
    "Kasiyerler",
    "İşletmeler",
    "Mali Entegrasyon",
    "Yedekleme",
    "Güncellemeler",
    "Yazıcı",
    "Bildirim",
    "Bağlantı",
    "Denetim Günlüğü",
    "Gelişmiş",
  ]);
  await expect(page.getByRole("tab", { name: "Genel" })).toHaveAttribute(
    "aria-selected",
    "true",
  );
  for (const title of [
    "Çalışma Modu",
    "Tezgah Ödeme Modu",
    "Müşteriye Sıra Fişi Ver",
    "Kiosk Tam Ekran",
    "Nakitte Çekmeceyi Otomatik Aç",
    "Nakit Yuvarlama",
    "Hızlı Ürün KDV Oranı",
    "Kör Sayım",
    "Kasa Farkı Eşiği (₺)",
    "Personel Günlük Kota",
    "Ürün Görselleri",
    "Karo Yoğunluğu",
  ])
    await expect(
      page.getByRole("heading", { name: title, exact: true }),
    ).toBeVisible();
  await expect(
    page.getByText(
      "Açıksa uygulama açılışta tam ekran başlar. İstediğiniz zaman F11 ile aç/kapatabilirsiniz.",
    ),
  ).toBeVisible();
  // The left-out note on cash reconciliation of table sales.
  await expect(page.getByText(/Masa satışları gün-sonu kasa/)).toHaveCount(0);
  expect(await smallControls(page)).toEqual([]);
  for (const [w, h] of [
    [1366, 768],
    [1920, 1080],
  ]) {
    await page.setViewportSize({ width: w, height: h });
    await keep(page, info, `settings-genel-${w}x${h}`);
  }
  for (const tab of [
    "Bildirim",
    "Mali Entegrasyon",
    "Yedekleme",
    "Güncellemeler",
  ]) {
    await page.getByRole("tab", { name: tab }).click();
    await expect(
      page.getByRole("heading", { level: 2, name: tab }),
    ).toBeVisible();
    expect(await smallControls(page)).toEqual([]);
    await page.setViewportSize({ width: 1366, height: 768 });
    await keep(page, info, `settings-${tab}-1366x768`);
  }
  await page.setViewportSize({ width: 1920, height: 1080 });
  await page.getByRole("tab", { name: "Bildirim" }).click();
  await keep(page, info, "settings-Bildirim-1920x1080");
});

test("numbers are saved by their rules", async ({ page, program }) => {
  await page.goto(program.address);
  await openSettings(page, program);
  const cases: [string, string, string, string, number][] = [
    ["Genel", "Personel Günlük Kota", "2.7", "personnel_daily_quota", 2],
    ["Bildirim", "Uyarı Süresi", "0", "notify_minutes", 1],
    ["Bildirim", "Uyarı Süresi", "500", "notify_minutes", 120],
    [
      "Bildirim",
      "Otomatik Kilit (Hareketsizlik)",
      "900",
      "idle_lock_minutes",
      600,
    ],
  ];
  for (const [tab, label, typed, key, saved] of cases) {
    await page.getByRole("tab", { name: tab }).click();
    const field = page.getByLabel(label, { exact: true });
    await expect(field).toBeEnabled();
    await field.fill(typed);
    await field.press("Enter");
    await expect(page.getByText("Ayar kaydedildi").first()).toBeVisible();
    await expect
      .poll(async () => (await settings(page))[key], { timeout: 10_000 })
      .toBe(saved);
    await expect(field).toHaveValue(String(saved));
  }

  // An amount with a minus is refused in Turkish under its field, and nothing is saved.
  await page.getByRole("tab", { name: "Genel" }).click();
  const threshold = page.getByLabel("Kasa Farkı Eşiği (₺)", { exact: true });
  await call(page, "pos_set_settings", {
    input: { ...(await settings(page)), cash_variance_threshold: 25 },
  });
  await page.reload();
  await expect(threshold).toHaveValue("25,00");
  let saves = 0;
  page.on("request", (r) => {
    if (r.url().endsWith("/ipc/invoke/pos_set_settings")) saves++;
  });
  await threshold.fill("-5");
  await threshold.press("Enter");
  await expect(threshold).toHaveAttribute("aria-invalid", "true");
  await expect(page.getByRole("alert")).toContainText("Tutar eksi olamaz.");
  await threshold.blur();
  await page.waitForTimeout(300);
  expect(saves).toBe(0);
  expect((await settings(page)).cash_variance_threshold).toBe(25);
});

test("the radio groups move with the arrow keys", async ({ page, program }) => {
  await page.goto(program.address);
  await openSettings(page, program);
  const vat = page.getByRole("radiogroup", { name: "Hızlı Ürün KDV Oranı" });
  await vat.getByRole("radio", { name: "%10" }).focus();
  await page.keyboard.press("ArrowRight");
  await expect(vat.getByRole("radio", { name: "%20" })).toHaveAttribute(
    "aria-checked",
    "true",
  );
  await expect(vat.getByRole("radio", { name: "%20" })).toBeFocused();
  await expect
    .poll(async () => (await settings(page)).quick_sale_vat_rate)
    .toBe(20);
  await expect(vat.getByRole("radio", { name: "%20" })).toBeEnabled();
  await page.keyboard.press("ArrowLeft");
  await expect
    .poll(async () => (await settings(page)).quick_sale_vat_rate)
    .toBe(10);
});

test("masa to tezgah asks with two open bills and follows at once with none", async ({
  page,
  program,
}) => {
  await page.goto(program.address);
  await call(page, "pos_set_settings", {
    input: { ...(await settings(page)), pos_mode: "masa" },
  });
  await openSettings(page, program);
  const rail = page.locator("nav.rail");
  await expect(rail.getByText("Masalar")).toBeVisible();

  // Two tables with an open bill on this device.
  await page.route("**/ipc/invoke/pos_list_tables", (route) =>
    route.fulfill({
      status: 200,
      contentType: "application/json",
      body: JSON.stringify({
        ok: [1, 2, 3].map((id) => ({
          id,
          table_no: String(id),
          open_session_id: id < 3 ? 100 + id : null,
        })),
      }),
    }),
  );
  const mode = page.getByRole("radiogroup", { name: "Çalışma Modu" });
  await mode.getByRole("radio", { name: "Tezgah / Sıra" }).click();
  const dialog = page.getByRole("dialog", { name: "Tezgah moduna geç" });
  await expect(dialog).toContainText(
    "2 açık masa adisyonu var. Tezgah moduna geçince Masalar ve Mutfak menüsü gizlenir; bu adisyonlara ulaşamazsınız. Veriler silinmez — masa moduna dönünce yeniden görünür. Yine de geçilsin mi?",
  );
  await dialog.getByRole("button", { name: "Vazgeç" }).click();
  expect((await settings(page)).pos_mode).toBe("masa");

  await page.unroute("**/ipc/invoke/pos_list_tables");
  await mode.getByRole("radio", { name: "Tezgah / Sıra" }).click();
  await expect(page.getByRole("dialog")).toHaveCount(0);
  await expect(rail.getByText("Masalar")).toHaveCount(0);
  expect((await settings(page)).pos_mode).toBe("tezgah");
});

test("unreadable settings show the error block; a retry that reads them shows the panel", async ({
  page,
  program,
  health,
}) => {
  health.allow(/./);
  await page.goto(program.address);
  await page.route("**/ipc/invoke/pos_get_settings", (route) =>
    failing(route, "ayarlar veritabanından okunamadı"),
  );
  await openSettings(page, program);
  for (const tab of ["Genel", "Bildirim", "Mali Entegrasyon", "Yedekleme"]) {
    await page.getByRole("tab", { name: tab }).click();
    const block = page.getByRole("alert").filter({ hasText: "Tekrar dene" });
    await expect(block).toContainText("Ayarlar okunamadı");
    await expect(block).toContainText(
      "Sunucudan güncel ayarlar alınamadı — varsayılanlar gösteriliyor. Kaydetmeden önce tekrar deneyin.",
    );
  }
  await expect(page.getByText(/Ayarlar okunamadı: /).first()).toBeVisible();
  // The updates tab needs no settings record.
  await page.getByRole("tab", { name: "Güncellemeler" }).click();
  await expect(page.getByText("Yüklü sürüm: 0.9.2")).toBeVisible();

  await page.getByRole("tab", { name: "Genel" }).click();
  await page.unroute("**/ipc/invoke/pos_get_settings");
  await page.getByRole("button", { name: "Tekrar dene" }).click();
  await expect(
    page.getByRole("alert").filter({ hasText: "Tekrar dene" }),
  ).toHaveCount(0);
  await expect(
    page.getByRole("radiogroup", { name: "Çalışma Modu" }),
  ).toBeVisible();
});

test("the fiscal tab shows its notice, badge and counts and exports now", async ({
  page,
  program,
}) => {
  await page.goto(program.address);
  await openSettings(page, program, "Mali Entegrasyon");
  await expect(
    page.getByText(/^ÖKC cihaz entegrasyonu için hazırlık katmanıdır/),
  ).toBeVisible();
  await expect(page.getByText("Brüt payı", { exact: true })).toBeVisible();
  await expect(page.getByText("Bekleyen")).toBeVisible();
  await page.getByRole("radio", { name: "Dosya (JSONL)" }).click();
  const dir = page.getByLabel("JSONL Çıktı Dizini");
  await dir.fill(join(program.dataDir, "mali"));
  await page.getByRole("button", { name: "Kaydet" }).click();
  await expect
    .poll(async () => (await settings(page)).fiscal_file_dir)
    .toBe(join(program.dataDir, "mali"));
  await page.getByRole("button", { name: "Şimdi Aktar" }).click();
  await expect(page.getByText("Mali olaylar aktarıldı")).toBeVisible();
  await page.getByRole("radio", { name: "Kapalı" }).click();
  await expect.poll(async () => (await settings(page)).fiscal_mode).toBe("off");
});

test("the updates tab of a build without a feed says the program is current", async ({
  page,
  program,
}) => {
  await page.goto(program.address);
  await openSettings(page, program, "Güncellemeler");
  await expect(
    page.getByText(
      "Uygulama açılışta ve saatte bir sessizce güncelleme kontrol eder. Yeni sürüm çıkınca üst barda Güncelleme rozeti belirir. Güncelleme siz onaylayana kadar başlamaz — kasada iş varken bölmez.",
    ),
  ).toBeVisible();
  await expect(page.getByText("Yüklü sürüm: 0.9.2")).toBeVisible();
  await page.getByRole("button", { name: "Güncelleme Kontrol Et" }).click();
  await expect(page.getByText("Uygulama güncel.")).toBeVisible();

  // A distribution package build: the package manager's sentence instead.
  await page.route("**/ipc/invoke/updater_active", (route) =>
    route.fulfill({
      status: 200,
      contentType: "application/json",
      body: JSON.stringify({ ok: false }),
    }),
  );
  await page.reload();
  await page.getByRole("tab", { name: "Güncellemeler" }).click();
  await expect(
    page.getByText(
      "Bu sürüm sistem paket yöneticisiyle yüklendi — güncellemeler paket yöneticisi tarafından yönetilir, uygulama içinden kontrol edilmez.",
    ),
  ).toBeVisible();
  await expect(
    page.getByRole("button", { name: "Güncelleme Kontrol Et" }),
  ).toHaveCount(0);
});

test("a backup, a restore that restarts the program, and a blocked restore that needs a PIN", async ({
  page,
  program,
}) => {
  await page.goto(program.address);
  await openSettings(page, program, "Yedekleme");
  await expect(page.getByText("Son yedek: henüz alınmadı")).toBeVisible();
  await page.getByRole("button", { name: "Şimdi Yedekle" }).click();
  await expect(page.getByText(/^Yedek alındı: \d+ KB$/)).toBeVisible();
  await expect(page.getByText("Son yedek: henüz alınmadı")).toHaveCount(0);

  // Changed after the backup: the restore brings the old value back.
  const before = await settings(page);
  await call(page, "pos_set_settings", {
    input: { ...before, personnel_daily_quota: 77 },
  });

  const addressFile = join(program.dataDir, "ui-address");
  const oldAddress = readFileSync(addressFile, "utf8").trim();
  await page.getByRole("button", { name: "Yedekten Geri Yükle…" }).click();
  let dialog = page.getByRole("dialog", { name: "Yedekten Geri Yükle" });
  await dialog.locator(".list button").first().click();
  await dialog
    .getByLabel(
      "Mevcut verinin bu yedekle değiştirileceğini ve işlemin geri alınamayacağını anladım.",
    )
    .check();
  await dialog
    .getByRole("button", { name: "Geri Yükle & Yeniden Başlat" })
    .click();
  await expect
    .poll(() => readFileSync(addressFile, "utf8").trim(), { timeout: 30_000 })
    .not.toBe(oldAddress);
  program.address = readFileSync(addressFile, "utf8").trim();
  program.origin = new URL(program.address).origin;
  await page.goto(program.address);
  expect((await settings(page)).personnel_daily_quota).toBe(
    before.personnel_daily_quota,
  );

  // After the restart an open day blocks the restore; the forced one is offered only with a PIN.
  await openSettings(page, program, "Yedekleme");
  if ((await call(page, "pos_day_current")) === null)
    await call(page, "pos_day_open", { openingFloat: 0, note: null });
  await page.getByRole("button", { name: "Yedekten Geri Yükle…" }).click();
  dialog = page.getByRole("dialog", { name: "Yedekten Geri Yükle" });
  await dialog.locator(".list button").first().click();
  await dialog
    .getByLabel(
      "Mevcut verinin bu yedekle değiştirileceğini ve işlemin geri alınamayacağını anladım.",
    )
    .check();
  await dialog
    .getByRole("button", { name: "Geri Yükle & Yeniden Başlat" })
    .click();
  const forced = dialog.getByRole("button", {
    name: "Yine de geri yükle (yönetici)",
  });
  await expect(forced).toBeVisible();
  await expect(forced).toBeDisabled();
  await expect(dialog.locator("p.danger")).not.toContainText("POS_ERR");
  await dialog.getByLabel("Yönetici PIN (gerekirse)").fill("1357");
  await expect(forced).toBeEnabled();
  await dialog.getByRole("button", { name: "Vazgeç" }).click();
});
