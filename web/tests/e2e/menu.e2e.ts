import type { Page, Route } from "@playwright/test";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { test, expect, call } from "./fixtures";

// Answers one command in place of the program: a menu or a failure the test needs.
async function answer(page: Page, command: string, ok: () => unknown) {
  await page.route(`**/ipc/invoke/${command}`, (route: Route) =>
    route.fulfill({
      status: 200,
      contentType: "application/json",
      body: JSON.stringify({ ok: ok() }),
    }),
  );
}

// A fresh paired device: no cashiers, so no PIN, and the menu may be edited.
test.use({ paired: true, own: "menu" });

test("a manager builds a menu: a category, two items, availability and a recipe", async ({
  page,
  program,
}) => {
  await page.goto(program.address);
  await expect(page).not.toHaveURL(/onboarding/);
  // The stock item the recipe uses; the stock screen is not part of this test.
  await call(page, "pos_stock_create", {
    input: {
      sku: null,
      name: "Çekirdek Kahve",
      unit: "kg",
      qty_on_hand: 5,
      low_threshold: null,
      unit_cost_cents: 80000,
    },
  });
  await page.goto(`${program.origin}/pos/urunler`);
  await expect(page.locator("h1")).toHaveText("Ürünler");
  await expect(
    page.getByText("Menü senkronu: hiç senkronlanmadı"),
  ).toBeVisible();
  await expect(page.getByText("Henüz kategori yok.")).toBeVisible();
  await expect(page.getByText("Henüz ürün yok.")).toBeVisible();

  // A category; the new one becomes the filter.
  await page
    .locator(".head")
    .getByRole("button", { name: "Kategori Ekle" })
    .click();
  const catDialog = page.getByRole("dialog", { name: "Yeni Kategori" });
  await expect(catDialog.getByPlaceholder("örn. İçecekler")).toBeFocused();
  await expect(
    catDialog.getByRole("button", { name: "Kaydet" }),
  ).toBeDisabled();
  await catDialog.getByPlaceholder("örn. İçecekler").fill("  Sıcak İçecekler ");
  await catDialog.getByRole("button", { name: "Bar" }).click();
  await catDialog.getByPlaceholder("örn. İçecekler").press("Enter");
  await expect(catDialog).toBeHidden();
  await expect(page.getByText("“Sıcak İçecekler” eklendi.")).toBeVisible();
  await expect(page.locator(".cats")).toContainText("Bar · 0 ürün");
  await expect(
    page.getByRole("heading", { name: "Sıcak İçecekler (0)" }),
  ).toBeVisible();

  // Two items with prices, entered on the keypad.
  async function addItem(name: string, digits: string) {
    await page
      .locator(".head")
      .getByRole("button", { name: "Ürün Ekle" })
      .click();
    const d = page.getByRole("dialog", { name: "Yeni Ürün" });
    await d.getByPlaceholder("örn. Türk Kahvesi").fill(name);
    // The filter's category is chosen already.
    await expect(
      d
        .getByRole("group", { name: "Kategori" })
        .getByRole("button", { name: "Sıcak İçecekler" }),
    ).toHaveAttribute("aria-pressed", "true");
    await d.getByRole("button", { name: "Klavye" }).click();
    const pad = page.getByRole("dialog", { name: "Fiyat" });
    for (const key of digits)
      await pad
        .getByRole("button", {
          name: key === "," ? "Virgül" : key,
          exact: true,
        })
        .click();
    await pad.getByRole("button", { name: "Onayla" }).click();
    await expect(pad).toBeHidden();
    await d.getByRole("button", { name: "Kaydet" }).click();
    await expect(d).toBeHidden();
    await expect(page.getByText(`“${name}” eklendi.`)).toBeVisible();
  }
  await addItem("Türk Kahvesi", "45");
  await addItem("Latte", "62,5");

  const rows = page.locator("table tbody tr");
  await expect(rows).toHaveCount(2);
  await expect(rows.nth(0)).toContainText("Türk Kahvesi");
  await expect(rows.nth(0)).toContainText("45,00 ₺");
  await expect(rows.nth(1)).toContainText("Latte");
  await expect(rows.nth(1)).toContainText("62,50 ₺");
  await expect(page.locator(".tile")).toContainText("2 aktif");

  // Availability flips on screen and stays after the program's answer.
  await rows.nth(1).getByRole("button", { name: "Durum: Aktif" }).click();
  await expect(
    rows.nth(1).getByRole("button", { name: "Durum: Pasif" }),
  ).toBeVisible();
  await expect(rows.nth(1)).toHaveClass(/dim/);
  await expect(page.locator(".tile")).toContainText("1 aktif");

  // A recipe line: 0.018 kg of an 800 TL/kg stock item on a 45 TL coffee.
  await rows.nth(0).getByRole("button", { name: "Reçeteyi düzenle" }).click();
  const recipe = page.getByRole("dialog", { name: "Reçete · Türk Kahvesi" });
  await expect(
    recipe.getByText("Henüz reçete satırı yok. Aşağıdan ekleyin."),
  ).toBeVisible();
  await recipe.getByRole("button", { name: "Satır Ekle" }).click();
  await expect(
    recipe.getByRole("combobox", { name: "Stok kalemi" }),
  ).toHaveValue("1");
  await recipe.getByRole("button", { name: "Birim başına miktar" }).click();
  const qty = page.getByRole("dialog", { name: "Birim Başına Miktar" });
  await qty.getByRole("button", { name: "Geri sil" }).click();
  for (const key of ["0", "Virgül", "0", "1", "8"])
    await qty.getByRole("button", { name: key, exact: true }).click();
  await qty.getByRole("button", { name: "Onayla" }).click();
  await expect(
    recipe.getByRole("button", { name: "Birim başına miktar" }),
  ).toHaveText(/0,018\s*kg/);
  await expect(recipe.getByTestId("plate-cost")).toHaveText("14,40 ₺");
  await expect(recipe.getByTestId("sale-price")).toHaveText("45,00 ₺");
  await expect(recipe.getByTestId("margin")).toHaveText("68,0%");

  // A second line of the same stock item blocks the save.
  await recipe.getByRole("button", { name: "Satır Ekle" }).click();
  await expect(
    recipe.getByText(
      "Aynı stok kalemi birden fazla kez eklenmiş. Tekrarları kaldırın.",
    ),
  ).toBeVisible();
  await expect(
    recipe.getByRole("button", { name: "Reçeteyi Kaydet" }),
  ).toBeDisabled();
  await recipe
    .getByRole("button", { name: "Reçete satırını sil" })
    .nth(1)
    .click();
  await recipe.getByRole("button", { name: "Reçeteyi Kaydet" }).click();
  await expect(recipe).toBeHidden();
  await expect(page.getByText("Reçete kaydedildi.")).toBeVisible();

  // The program kept it: the editor opens on the saved line.
  await rows.nth(0).getByRole("button", { name: "Reçeteyi düzenle" }).click();
  await expect(
    recipe.getByRole("button", { name: "Birim başına miktar" }),
  ).toHaveText(/0,018\s*kg/);
  await recipe.getByRole("button", { name: "Vazgeç" }).click();
  await expect(recipe).toBeHidden();

  // The order entry grid of a table bill sells the available item only.
  const settings = await call<Record<string, unknown>>(
    page,
    "pos_get_settings",
  );
  await call(page, "pos_set_settings", {
    input: { ...settings, pos_mode: "masa" },
  });
  await call(page, "pos_day_open", { openingFloat: 0, note: null });
  execFileSync("sqlite3", [
    join(program.dataDir, "sorvata_pos.db"),
    `INSERT INTO tables (id, table_no, label, capacity, status, sort_order, updated_at)
       VALUES (90, '90', NULL, 4, 'available', 90, '${new Date().toISOString()}');`,
  ]);
  const bill = await call<{ local_id: number }>(page, "pos_open_session", {
    tableId: 90,
    guestCount: 2,
  });
  await page.goto(`${program.origin}/pos/${bill.local_id}`);
  await expect(
    page.getByRole("button", { name: /Türk Kahvesi/ }),
  ).toBeVisible();
  await expect(page.getByRole("button", { name: /Latte/ })).toHaveCount(0);
  // The other files of this worker share the program: counter mode again.
  await call(page, "pos_set_settings", { input: settings });
  await page.goto(`${program.origin}/pos/urunler`);
  await expect(rows).toHaveCount(2);

  // An edit is patched into the row; the grid shows the same items.
  await rows.nth(1).getByRole("button", { name: "Ürünü düzenle" }).click();
  const edit = page.getByRole("dialog", { name: "Ürünü Düzenle" });
  await expect(edit.getByText("Ürün Görseli")).toBeVisible();
  await edit.getByPlaceholder("örn. Türk Kahvesi").fill("Latte Büyük");
  await edit.getByRole("button", { name: "Kaydet" }).click();
  await expect(page.getByText("“Latte Büyük” güncellendi.")).toBeVisible();
  await expect(rows.nth(1)).toContainText("Latte Büyük");
  await expect(rows.nth(1)).toContainText("62,50 ₺");
  await expect(rows.nth(1)).toHaveClass(/dim/);
  await page.getByRole("button", { name: "Izgara" }).click();
  await expect(page.locator(".tile-item")).toHaveCount(2);
  await expect(page.locator(".tile-item.muted-tile")).toContainText(
    "Latte Büyük",
  );
  await page.getByRole("button", { name: "Tablo" }).click();

  // Deleting the category leaves its items uncategorised and the filter on all.
  await page.getByRole("button", { name: "Kategoriyi sil" }).click();
  const confirm = page.getByRole("dialog", { name: "Silinsin mi?" });
  await expect(confirm).toContainText(
    "Bu kategoride 2 ürün var. Silinince ürünler “Kategorisiz” olur.",
  );
  await confirm.getByRole("button", { name: "Sil", exact: true }).click();
  await expect(page.getByText("“Sıcak İçecekler” silindi.")).toBeVisible();
  await expect(
    page.getByRole("heading", { name: "Tüm Ürünler (2)" }),
  ).toBeVisible();
  await expect(page.locator(".strip")).toContainText("Kategorisiz (2)");
  await expect(rows.nth(0)).toContainText("Kategorisiz");

  await rows.nth(1).getByRole("button", { name: "Ürünü sil" }).click();
  await expect(confirm).toContainText("“Latte Büyük” ürünü silinecek.");
  await confirm.getByRole("button", { name: "Sil", exact: true }).click();
  await expect(page.getByText("“Latte Büyük” silindi.")).toBeVisible();
  await expect(rows).toHaveCount(1);
  await expect(page.locator(".tile")).toContainText("1 aktif");
});

test.describe("a menu served in place of the program", () => {
  const menu = {
    categories: [
      {
        id: 5,
        name: "Tatlılar",
        station: "dessert",
        sort_order: 0,
        is_active: false,
      },
    ],
    items: [
      {
        id: 50,
        category_id: 5,
        name: "Künefe",
        price: 120,
        is_available: true,
        sort_order: 0,
        is_box_menu: false,
        no_solo_ticket: false,
        business_id: 1,
        cost_cents: 0,
        image_url: null,
        image_local: null,
      },
    ],
    synced_at: new Date(Date.now() - 3 * 3600_000).toISOString(),
  };

  test("a failed availability change is undone on screen", async ({
    page,
    program,
  }) => {
    await answer(page, "pos_get_menu", () => menu);
    await page.route("**/ipc/invoke/pos_menu_set_item_available", (route) =>
      route.fulfill({
        status: 200,
        contentType: "application/json",
        body: JSON.stringify({ err: "urun bulunamadi: 50" }),
      }),
    );
    await page.goto(program.address);
    await page.goto(`${program.origin}/pos/urunler`);
    await expect(page.getByText("Menü senkronu: 3 sa önce")).toBeVisible();
    await expect(page.locator(".cats")).toContainText("Tatlı · 1 ürün");
    await expect(page.locator(".cats")).toContainText("Pasif");
    const row = page.locator("table tbody tr").first();
    await row.getByRole("button", { name: "Durum: Aktif" }).click();
    await expect(
      page.getByText("Güncellenemedi: urun bulunamadi: 50"),
    ).toBeVisible();
    await expect(
      row.getByRole("button", { name: "Durum: Aktif" }),
    ).toBeVisible();
  });

  test("without menu editing only viewing is offered, and no recipe without stock", async ({
    page,
    program,
  }) => {
    await answer(page, "pos_get_menu", () => menu);
    await answer(page, "pos_get_capabilities", () => ({
      cap_reports: true,
      cap_stock: false,
      cap_menu_edit: false,
      cap_discount: true,
      cap_void: true,
    }));
    await page.goto(program.address);
    await page.goto(`${program.origin}/pos/urunler`);
    await expect(
      page.getByText(
        "Bu cihazda menü düzenleme kapalı — ürün/kategori ekleme, düzenleme ve silme devre dışı (yalnızca görüntüleme).",
      ),
    ).toBeVisible();
    const head = page.locator(".head");
    for (const name of ["Kategori Ekle", "Ürün Ekle"]) {
      await expect(head.getByRole("button", { name })).toBeDisabled();
      await expect(head.getByRole("button", { name })).toHaveAttribute(
        "title",
        "Menü düzenleme bu cihazda kapalı",
      );
    }
    const row = page.locator("table tbody tr").first();
    await expect(
      row.getByRole("button", { name: "Durum: Aktif" }),
    ).toBeDisabled();
    await expect(row.getByRole("button", { name: "Ürünü sil" })).toBeDisabled();
    await expect(
      row.getByRole("button", { name: "Reçeteyi düzenle" }),
    ).toHaveCount(0);
    await expect(
      page.getByRole("button", { name: "Kategoriyi yeniden aktifleştir" }),
    ).toBeDisabled();
  });

  test("a failed load shows the error with a retry that loads again", async ({
    page,
    program,
  }) => {
    let calls = 0;
    await page.route("**/ipc/invoke/pos_get_menu", (route) => {
      calls += 1;
      return route.fulfill({
        status: 200,
        contentType: "application/json",
        body: JSON.stringify(
          calls === 1 ? { err: "menü okunamadı" } : { ok: menu },
        ),
      });
    });
    await page.goto(program.address);
    await page.goto(`${program.origin}/pos/urunler`);
    const box = page
      .getByRole("alert")
      .filter({ hasText: "Bir şeyler ters gitti" });
    await expect(box).toContainText("menü okunamadı");
    await expect(
      page.getByText("Menü yüklenemedi: menü okunamadı"),
    ).toBeVisible();
    await box.getByRole("button", { name: "Tekrar dene" }).click();
    await expect(page.locator("table tbody tr")).toHaveCount(1);
    await expect(page.getByText("Tümü (1)")).toBeVisible();
  });
});
