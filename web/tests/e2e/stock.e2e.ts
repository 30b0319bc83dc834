import type { Page } from "@playwright/test";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { test, expect, call } from "./fixtures";
import {
  atBothSizes,
  clearToasts,
  kitchenMenu,
  sentCommands,
  smallControls,
  smallInDialog,
} from "./helpers";

// A fresh paired device: no cashiers, so stock may be managed without a PIN.
test.use({ paired: true, own: "stock" });

/** Presses the keys of a keypad dialog and its confirm button. */
async function keypad(
  page: Page,
  title: string,
  keys: string,
  confirm: string,
) {
  const pad = page.getByRole("dialog", { name: title });
  await expect(pad).toBeVisible();
  for (const key of keys)
    await pad
      .getByRole("button", { name: key === "," ? "Virgül" : key, exact: true })
      .click();
  await pad.getByRole("button", { name: confirm }).click();
  await expect(pad).toBeHidden();
}

// The native file dialog answers with this path.
async function chooseFile(page: Page, path: string) {
  await page.unroute("**/ipc/shell/dialog/open");
  await page.route("**/ipc/shell/dialog/open", async (route) => {
    const asked = route.request().postDataJSON();
    expect(asked).toMatchObject({
      filters: [{ name: "CSV", extensions: ["csv"] }],
    });
    await route.fulfill({
      status: 200,
      contentType: "application/json",
      body: JSON.stringify({ ok: path }),
    });
  });
}

test("a stock item is created and booked in and out on the keypad", async ({
  page,
  program,
}, info) => {
  await page.goto(program.address);
  await expect(page).not.toHaveURL(/onboarding/);
  await page.goto(`${program.origin}/pos/stok`);
  await expect(page.locator("h1")).toHaveText("Stok");
  await expect(page.getByText("Henüz stok kalemi yok.")).toBeVisible();
  const sent = sentCommands(page);

  await page
    .locator(".head")
    .getByRole("button", { name: "Yeni Stok" })
    .click();
  const d = page.getByRole("dialog", { name: "Yeni Stok Kalemi" });
  const name = d.getByPlaceholder("örn. Süt");
  await expect(name).toBeFocused();
  await expect(d.getByRole("button", { name: "Kaydet" })).toBeDisabled();
  await name.fill("  Un ");
  await d.getByPlaceholder("örn. SUT-1L").fill("UN-25");
  await d.getByLabel("Birim").selectOption("kg");
  await d.getByRole("button", { name: "Uyarı", exact: true }).click();
  await keypad(page, "Düşük Eşik", "8", "Onayla");
  await expect(
    d.getByRole("button", { name: "Uyarı", exact: true }),
  ).toHaveText(/8 kg/);
  await d.getByRole("button", { name: "Alış ₺" }).click();
  await keypad(page, "Birim Maliyet (₺)", "24,5", "Onayla");
  await expect(d.getByRole("button", { name: "Alış ₺" })).toHaveText(/24,50 ₺/);
  expect(await smallInDialog(page)).toEqual([]);
  // Enter saves while no keypad is open.
  await name.press("Enter");
  await expect(d).toBeHidden();
  await expect(page.getByText("“Un” eklendi.")).toBeVisible();

  const row = page.locator("table tbody tr").filter({ hasText: "Un" });
  await expect(row).toContainText("kg · eşik 8 · 24,50 ₺");
  await expect(row).toContainText("UN-25");
  // Nothing on hand yet, below the threshold of 8.
  await expect(row.getByText("Düşük Stok")).toBeVisible();
  await expect(page.getByRole("group", { name: "Düşük Stok" })).toContainText(
    "1",
  );

  await row.getByRole("button", { name: "Stok girişi" }).click();
  await keypad(page, "Un · Giriş (+)", "10", "Giriş Yap");
  await expect(page.getByText("Un: +10 kg")).toBeVisible();
  await expect(row).toContainText("10");
  await expect(row.getByText("Düşük Stok")).toBeHidden();

  await row.getByRole("button", { name: "Stok çıkışı" }).click();
  await keypad(page, "Un · Çıkış (−)", "2,5", "Çıkış Yap");
  await expect(page.getByText("Un: -2,500 kg")).toBeVisible();
  await expect(row.locator(".qty")).toHaveText(/7,500\s*kg/);
  // Below the threshold again.
  await expect(row.getByText("Düşük Stok")).toBeVisible();

  // A keypad value of 0 changes nothing and sends nothing.
  const adjustsBefore = sent.filter((n) => n === "pos_stock_adjust").length;
  await row.getByRole("button", { name: "Stok girişi" }).click();
  await keypad(page, "Un · Giriş (+)", "0", "Giriş Yap");
  await expect(
    page.getByText("Un: 0 girildi — miktar değişmedi."),
  ).toBeVisible();
  expect(sent.filter((n) => n === "pos_stock_adjust").length).toBe(
    adjustsBefore,
  );
  expect(adjustsBefore).toBe(2);

  const stored = await call<
    { name: string; qty_on_hand: number; unit_cost_cents: number }[]
  >(page, "pos_stock_list");
  expect(stored).toEqual([
    expect.objectContaining({
      name: "Un",
      qty_on_hand: 7.5,
      unit_cost_cents: 2450,
    }),
  ]);

  // Editing shows the note and keeps the values.
  await row.getByRole("button", { name: "Stok kalemini düzenle" }).click();
  const edit = page.getByRole("dialog", { name: "Stok Kalemini Düzenle" });
  await expect(edit.getByRole("button", { name: "Eldeki Miktar" })).toHaveText(
    /7,500 kg/,
  );
  await expect(
    edit.getByText(/Not: Eldeki miktar doğrudan yazılır/),
  ).toBeVisible();
  await edit
    .getByRole("button", { name: "Düşük-stok uyarısını kaldır" })
    .click();
  await expect(
    edit.getByRole("button", { name: "Uyarı", exact: true }),
  ).toHaveText(/—/);
  await edit.getByRole("button", { name: "Kaydet" }).click();
  await expect(page.getByText("“Un” güncellendi.")).toBeVisible();
  await expect(row.getByText("Düşük Stok")).toBeHidden();

  await clearToasts(page);
  await atBothSizes(page, info, "stock-list");
  expect(await smallControls(page)).toEqual([]);

  await row.getByRole("button", { name: "Stok kalemini sil" }).click();
  const del = page.getByRole("dialog", { name: "Silinsin mi?" });
  await expect(del).toContainText("“Un” stok kalemi silinecek.");
  await expect(del).toContainText(
    "Bu kaleme bağlı reçete satırları da kaldırılır.",
  );
  await del.getByRole("button", { name: "Sil", exact: true }).click();
  await expect(del).toBeHidden();
  await expect(page.getByText("“Un” silindi.")).toBeVisible();
  await expect(page.getByText("Henüz stok kalemi yok.")).toBeVisible();
  expect(await call(page, "pos_stock_list")).toEqual([]);
});

test("a CSV with a bad row is previewed and blocked; a clean one is imported", async ({
  page,
  program,
}, info) => {
  // The import reads only files inside the program's own folders.
  const bad = join(program.dataDir, "stok-hatali.csv");
  const good = join(program.dataDir, "stok.csv");
  writeFileSync(
    bad,
    "ad,birim,miktar,min_uyari\nSüt,lt,12,3\nŞeker,litre,5,\nÇay,kg,2,1\n",
  );
  writeFileSync(
    good,
    "ad,birim,miktar,min_uyari\nSüt,lt,12,3\nŞeker,kg,5,\nÇay,kg,2,1\n",
  );
  await page.goto(program.address);
  await expect(page).not.toHaveURL(/onboarding/);
  await page.goto(`${program.origin}/pos/stok`);
  await expect(page.locator("h1")).toHaveText("Stok");

  await chooseFile(page, bad);
  await page.getByRole("button", { name: "CSV İçe Aktar" }).click();
  await expect(
    page.getByRole("dialog", { name: "Stok CSV İçe Aktar" }),
  ).toBeVisible();
  // The title follows the kind.
  const d = page.getByRole("dialog", { name: /CSV İçe Aktar$/ });
  await expect(
    d.getByText("Dry-run önizleme yapılır; onaylamadan hiçbir şey yazılmaz."),
  ).toBeVisible();
  await d.getByRole("button", { name: /CSV dosyası seç/ }).click();
  await expect(d.getByText("CSV seçildi")).toBeVisible();
  await expect(d.getByText("2 geçerli")).toBeVisible();
  await expect(d.getByText("1 hatalı")).toBeVisible();
  await expect(d.getByText("+2 ekle")).toBeVisible();
  await expect(d.getByText("↷1 atla")).toBeVisible();
  await expect(
    d.getByText("1 hata bulundu — içe aktarma engellendi"),
  ).toBeVisible();
  await expect(d.getByRole("alert")).toContainText("Satır 3");
  const rows = d.locator("tbody tr");
  await expect(rows).toHaveCount(3);
  await expect(rows.nth(1)).toContainText("Atla");
  await expect(rows.nth(1)).toContainText("birim=litre");
  await expect(rows.nth(0)).toContainText("Yeni");
  await expect(d.getByRole("button", { name: "İçe Aktar" })).toBeDisabled();
  await atBothSizes(page, info, "stock-csv-preview");
  expect(await smallInDialog(page)).toEqual([]);

  // Switching the kind clears the preview.
  await d.getByRole("button", { name: "Reçete" }).click();
  await expect(
    page.getByRole("dialog", { name: "Reçete CSV İçe Aktar" }),
  ).toBeVisible();
  await expect(d.getByText("2 geçerli")).toBeHidden();
  await expect(d.getByRole("button", { name: "İçe Aktar" })).toBeDisabled();
  await d.getByRole("button", { name: "Stok", exact: true }).click();

  await chooseFile(page, good);
  await d.getByRole("button", { name: /CSV dosyası seç/ }).click();
  await expect(d.getByText("3 geçerli")).toBeVisible();
  await expect(d.getByText("0 hatalı")).toBeVisible();
  await d.getByRole("button", { name: "İçe Aktar" }).click();
  await expect(d).toBeHidden();
  await expect(
    page.getByText("İçe aktarıldı: +3 yeni · ~0 güncel · ↷0 atlandı"),
  ).toBeVisible();
  for (const name of ["Süt", "Şeker", "Çay"])
    await expect(
      page.locator("table tbody tr").filter({ hasText: name }),
    ).toBeVisible();
  await expect(
    page.locator("table tbody tr").filter({ hasText: "Süt" }),
  ).toContainText("12");
});

test("a count with a shortage applies; an unreadable entry blocks it", async ({
  page,
  program,
}, info) => {
  await page.goto(program.address);
  await expect(page).not.toHaveURL(/onboarding/);
  const made: Record<string, number> = {};
  for (const [name, unit, qty, cost] of [
    ["Kahve Çekirdeği", "kg", 5, 80000],
    ["Karton Bardak", "adet", 100, 0],
  ] as const) {
    const item = await call<{ local_id: number }>(page, "pos_stock_create", {
      input: {
        sku: null,
        name,
        unit,
        qty_on_hand: qty,
        low_threshold: null,
        unit_cost_cents: cost,
      },
    });
    made[name] = item.local_id;
  }
  await page.goto(`${program.origin}/pos/stok/sayim`);
  await expect(page.locator("h1")).toHaveText("Fiziki Sayım");
  await expect(
    page
      .getByText("Karton Bardak")
      .locator("..")
      .getByText(/birim maliyet girilmemiş/),
  ).toBeVisible();
  const sent = sentCommands(page);

  await page.getByLabel("Kahve Çekirdeği sayılan miktar").fill("4,5");
  await expect(page.getByText("-0,500 kg")).toBeVisible();
  await page.getByLabel("Kahve Çekirdeği fark nedeni").selectOption("waste");
  await page.getByLabel("Karton Bardak sayılan miktar").fill("100");
  await expect(page.getByLabel("Fark yok")).toBeVisible();
  await expect(
    page.getByRole("group", { name: "Sayılan kalem" }),
  ).toContainText("2");
  await expect(page.getByRole("group", { name: "Tahmini fire" })).toContainText(
    "400,00 ₺",
  );
  await clearToasts(page);
  await atBothSizes(page, info, "stock-count");
  expect(await smallControls(page)).toEqual([]);

  await page.getByRole("button", { name: "SAYIMI UYGULA" }).click();
  const result = page.getByRole("dialog", { name: "Sayım Sonucu" });
  await expect(
    result.getByRole("group", { name: "Farklı çıkan kalem" }),
  ).toContainText("1");
  await expect(
    result.getByRole("group", { name: "Toplam fire" }),
  ).toContainText("400,00 ₺");
  await expect(result).toContainText("Sistem 5 → Sayım 4,500 kg");
  await atBothSizes(page, info, "stock-count-result");
  await result.getByRole("button", { name: "TAMAM" }).click();
  await expect(result).toBeHidden();

  const stock = await call<{ local_id: number; qty_on_hand: number }[]>(
    page,
    "pos_stock_list",
  );
  expect(
    stock.find((s) => s.local_id === made["Kahve Çekirdeği"])?.qty_on_hand,
  ).toBe(4.5);
  // The entries were cleared and the list reloaded.
  await expect(page.getByLabel("Kahve Çekirdeği sayılan miktar")).toHaveValue(
    "",
  );
  await expect(page.getByText("Sistem: 4,500 kg")).toBeVisible();

  // An entry that is not one plain number blocks the apply and names its item.
  const finalizes = sent.filter((n) => n === "pos_stock_count_finalize").length;
  await page.getByLabel("Kahve Çekirdeği sayılan miktar").fill("4");
  const cups = page.getByLabel("Karton Bardak sayılan miktar");
  await cups.fill("1,5kg");
  await expect(page.getByText("Geçersiz", { exact: true })).toBeVisible();
  await expect(
    page.getByText("1 kalemde sayım değeri geçersiz — önce düzeltin."),
  ).toBeVisible();
  const apply = page.getByRole("button", { name: "SAYIMI UYGULA" });
  await expect(apply).toBeDisabled();
  await cups.press("Enter");
  await expect(
    page.getByText(
      "1 kalemde sayım değeri anlaşılamadı — kaydetmeden önce düzeltin (Karton Bardak).",
    ),
  ).toBeVisible();
  expect(sent.filter((n) => n === "pos_stock_count_finalize").length).toBe(
    finalizes,
  );
  expect(finalizes).toBe(1);
});

test("the recipe picker opens the recipe editor of the chosen product", async ({
  page,
  program,
}) => {
  await page.goto(program.address);
  await expect(page).not.toHaveURL(/onboarding/);
  await kitchenMenu(page, "Tatlılar", [
    ["Sütlaç", 90],
    ["Kazandibi", 95],
  ]);
  await page.goto(`${program.origin}/pos/stok`);
  await page.getByRole("button", { name: "Reçeteler" }).click();
  const picker = page.getByRole("dialog", {
    name: "Reçete düzenle — ürün seç",
  });
  const rows = picker.locator("li");
  // Sorted by name.
  await expect(rows).toHaveCount(2);
  await expect(rows.first()).toContainText("Kazandibi");
  await picker.getByLabel("Ürün ara").fill("SÜT");
  await expect(rows).toHaveCount(1);
  await rows.first().getByRole("button", { name: "Reçete →" }).click();
  await expect(picker).toBeHidden();
  const editor = page.getByRole("dialog", { name: "Reçete · Sütlaç" });
  await expect(editor).toBeVisible();
  await expect(
    editor.getByText("Henüz reçete satırı yok. Aşağıdan ekleyin."),
  ).toBeVisible();
});

test("without the stock capability the screens only show", async ({
  page,
  program,
}) => {
  await page.route("**/ipc/invoke/pos_get_capabilities", (route) =>
    route.fulfill({
      status: 200,
      contentType: "application/json",
      body: JSON.stringify({
        ok: {
          cap_reports: true,
          cap_stock: false,
          cap_menu_edit: true,
          cap_discount: true,
          cap_void: true,
        },
      }),
    }),
  );
  await page.goto(program.address);
  await expect(page).not.toHaveURL(/onboarding/);
  await call(page, "pos_stock_create", {
    input: {
      sku: "TZ",
      name: "Tuz",
      unit: "kg",
      qty_on_hand: 2,
      low_threshold: null,
      unit_cost_cents: 0,
    },
  });
  await page.goto(`${program.origin}/pos/stok`);
  await expect(
    page.getByText(
      "Bu cihazda stok yönetimi kapalı — ekleme, düzenleme, silme ve miktar ayarlama devre dışı (yalnızca görüntüleme).",
    ),
  ).toBeVisible();
  for (const name of ["Yeni Stok", "CSV İçe Aktar"]) {
    const button = page.locator(".head").getByRole("button", { name });
    await expect(button).toBeDisabled();
    await expect(button).toHaveAttribute(
      "title",
      "Stok yönetimi bu cihazda kapalı",
    );
  }
  await expect(page.getByRole("button", { name: "Reçeteler" })).toBeEnabled();
  const row = page.locator("table tbody tr").filter({ hasText: "Tuz" });
  for (const name of [
    "Stok girişi",
    "Stok çıkışı",
    "Stok kalemini düzenle",
    "Stok kalemini sil",
  ])
    await expect(row.getByRole("button", { name })).toBeDisabled();

  await page.getByRole("link", { name: "Sayım" }).click();
  await expect(page.getByText("Bu cihazda kapalı")).toBeVisible();
  await expect(
    page.getByText("Stok sayımı bu cihaz için devre dışı bırakılmış."),
  ).toBeVisible();
  await page.getByRole("link", { name: "Stok" }).click();
  await expect(page).toHaveURL(/\/pos\/stok$/);
});
