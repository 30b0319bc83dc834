import type { Page, Route } from "@playwright/test";
import { execFileSync } from "node:child_process";
import { test, expect, call, type Program } from "./fixtures";
import { databaseOf, kitchenMenu, smallControls, atBothSizes } from "./helpers";

// The complimentary (/pos/bedelsiz) and staff consumption (/pos/personel) screens: the order-entry frame without
// parking, their checkouts, the saves where this program has their commands, and the card alone without the
// capability.
test.use({ paired: true, own: "outside-turnover" });
test.describe.configure({ mode: "serial" });

let menuMade = false;

async function openScreen(page: Page, program: Program, path: string) {
  await page.setViewportSize({ width: 1366, height: 768 });
  await page.goto(program.address);
  await expect(page).not.toHaveURL(/onboarding/);
  if (!menuMade) {
    menuMade = true;
    await kitchenMenu(page, "Sıcaklar", [
      ["Çorba", 45],
      ["Tost", 60],
    ]);
  }
  await page.goto(`${program.origin}${path}`);
}

/** A save needs an open business day. */
async function openDay(page: Page) {
  if ((await call(page, "pos_day_current")) === null)
    await call(page, "pos_day_open", { openingFloat: 0, note: null });
}

/** Whether this program answers the command at all (it refuses the empty input either way). */
async function hasCommand(page: Page, name: string): Promise<boolean> {
  try {
    await call(page, name, { input: {} });
    return true;
  } catch (e) {
    return !/Komut bulunamadı/.test(String(e));
  }
}

const cart = (page: Page) => page.getByRole("complementary", { name: "Sepet" });
const tile = (page: Page, name: string) =>
  page.getByRole("button", { name: new RegExp(`^${name}`) }).first();

test("the complimentary screen: frame without parking, its checkout with the reasons", async ({
  page,
  program,
}, info) => {
  test.setTimeout(60_000);
  await openScreen(page, program, "/pos/bedelsiz");
  await expect(page.getByRole("heading", { name: "Bedelsiz" })).toBeVisible();
  await expect(page.getByText("Ciro dışı").first()).toBeVisible();
  await tile(page, "Çorba").click();
  await tile(page, "Çorba").click();
  await expect(cart(page).getByText("2 adet")).toBeVisible();
  await expect(cart(page).getByRole("button", { name: "Beklet" })).toHaveCount(
    0,
  );
  await expect(
    page.getByRole("button", { name: "HIZLI NAKİT SATIŞ" }),
  ).toHaveCount(0);
  await atBothSizes(page, info, "1-bedelsiz");
  expect(await smallControls(page)).toEqual([]);

  await cart(page)
    .getByRole("button", { name: /BEDELSİZ KAYDET/ })
    .click();
  const dialog = page.getByRole("dialog", { name: "Bedelsiz Kayıt" });
  await expect(
    dialog.getByText("ciro dışıdır — gün sonu hasılatına dahil edilmez"),
  ).toBeVisible();
  const reason = dialog.getByLabel("Bedelsiz (İkram) Gerekçesi (zorunlu)");
  await expect(reason).toHaveValue("musteri_sikayeti");
  await expect(reason.locator("option")).toHaveText([
    "Müşteri şikâyeti",
    "Bekleme / gecikme",
    "Yanlış ürün çıktı",
    "Sadakat jesti",
    "Tanıtım / deneme",
    "Diğer",
  ]);
  await expect(dialog.getByText("2 adet · Ciro dışı")).toBeVisible();
  await atBothSizes(page, info, "2-bedelsiz-kayit");
});

test("a complimentary save carries its reason, which stays chosen for the next one", async ({
  page,
  program,
}) => {
  test.setTimeout(60_000);
  await openScreen(page, program, "/pos/bedelsiz");
  test.skip(
    !(await hasCommand(page, "pos_create_bedelsiz")),
    "pos_create_bedelsiz is not in this program",
  );
  await openDay(page);
  const sent: Record<string, unknown>[] = [];
  page.on("request", (r) => {
    if (r.url().endsWith("/ipc/invoke/pos_create_bedelsiz"))
      sent.push(JSON.parse(r.postData() ?? "{}").input);
  });
  await tile(page, "Çorba").click();
  await cart(page)
    .getByRole("button", { name: /BEDELSİZ KAYDET/ })
    .click();
  const dialog = page.getByRole("dialog", { name: "Bedelsiz Kayıt" });
  await dialog
    .getByLabel("Bedelsiz (İkram) Gerekçesi (zorunlu)")
    .selectOption("bekleme_gecikme");
  await dialog
    .getByLabel("Açıklama (isteğe bağlı)")
    .fill("masa 5, çorba geç geldi");
  await dialog.getByRole("button", { name: "BEDELSİZ KAYDET" }).click();
  await expect(
    page.getByText("İkram kaydedildi (45,00 ₺) — ciro dışı."),
  ).toBeVisible();
  await expect(dialog).toHaveCount(0);
  await expect(cart(page).getByText("Sepet boş")).toBeVisible();
  expect(sent).toHaveLength(1);
  expect(sent[0]).toMatchObject({
    reason: "bekleme_gecikme",
    note: "masa 5, çorba geç geldi",
    approver_pin: null,
  });

  await tile(page, "Tost").click();
  await cart(page)
    .getByRole("button", { name: /BEDELSİZ KAYDET/ })
    .click();
  await expect(
    dialog.getByLabel("Bedelsiz (İkram) Gerekçesi (zorunlu)"),
  ).toHaveValue("bekleme_gecikme");
  await expect(dialog.getByLabel("Açıklama (isteğe bağlı)")).toHaveValue("");
});

test("the staff consumption screen: its checkout and the per-person report", async ({
  page,
  program,
}, info) => {
  test.setTimeout(60_000);
  await openScreen(page, program, "/pos/personel");
  await expect(
    page.getByRole("heading", { name: "Personel Tüketim" }),
  ).toBeVisible();
  const report = page.getByRole("region", { name: "Kişi bazlı tüketim" });
  await expect(report.getByText("Seçili aralıkta kayıt yok.")).toBeVisible();
  await report.getByLabel("Başlangıç").fill("2025-01-01");
  await report.getByLabel("Bitiş").fill("2025-04-15");
  await expect(
    report.getByText("Geniş aralık (104 gün) — sorgu yavaş olabilir."),
  ).toBeVisible();
  await tile(page, "Tost").click();
  await expect(cart(page).getByRole("button", { name: "Beklet" })).toHaveCount(
    0,
  );
  await atBothSizes(page, info, "3-personel");
  await cart(page)
    .getByRole("button", { name: /TÜKETİMİ KAYDET/ })
    .click();
  const dialog = page.getByRole("dialog", { name: "Personel Tüketimi" });
  await expect(
    dialog.getByText(
      "Bu kayıt ciro dışıdır — gün sonu hasılatına dahil edilmez.",
    ),
  ).toBeVisible();
  await expect(dialog.getByText("1 adet · Ciro dışı")).toBeVisible();
  await atBothSizes(page, info, "4-personel-kayit");
});

test("a staff save retried after a failure sends the same request id", async ({
  page,
  program,
  health,
}) => {
  test.setTimeout(60_000);
  await openScreen(page, program, "/pos/personel");
  test.skip(
    !(await hasCommand(page, "pos_create_personnel_consumption")),
    "pos_create_personnel_consumption is not in this program",
  );
  await openDay(page);
  health.allow(/bağlantı koptu/);
  const sent: Record<string, unknown>[] = [];
  let first = true;
  await page.route(
    "**/ipc/invoke/pos_create_personnel_consumption",
    async (route: Route) => {
      sent.push(JSON.parse(route.request().postData() ?? "{}").input);
      if (first) {
        first = false;
        await route.fulfill({
          status: 200,
          contentType: "application/json",
          body: JSON.stringify({ err: "bağlantı koptu" }),
        });
      } else await route.continue();
    },
  );
  await tile(page, "Tost").click();
  await cart(page)
    .getByRole("button", { name: /TÜKETİMİ KAYDET/ })
    .click();
  const dialog = page.getByRole("dialog", { name: "Personel Tüketimi" });
  await dialog.getByRole("button", { name: "TÜKETİMİ KAYDET" }).click();
  await expect(
    page.getByText("Tüketim kaydedilemedi: bağlantı koptu"),
  ).toBeVisible();
  await expect(dialog).toBeVisible();
  await dialog.getByRole("button", { name: "TÜKETİMİ KAYDET" }).click();
  await expect(
    page.getByText("Personel tüketimi kaydedildi (60,00 ₺) — ciro dışı."),
  ).toBeVisible();
  expect(sent).toHaveLength(2);
  expect(sent[1].client_request_id).toBe(sent[0].client_request_id);
});

test("without cap_discount only the card shows, and nothing is loaded", async ({
  page,
  program,
}, info) => {
  test.setTimeout(60_000);
  await page.goto(program.address);
  execFileSync("sqlite3", [
    databaseOf(program),
    "INSERT INTO meta (key, value) VALUES ('cap_discount', '0') ON CONFLICT(key) DO UPDATE SET value = excluded.value;",
  ]);
  const asked: string[] = [];
  page.on("request", (r) => {
    const m =
      /\/ipc\/invoke\/(pos_get_menu|pos_personnel_report_by_staff)$/.exec(
        r.url(),
      );
    if (m) asked.push(m[1]);
  });
  for (const [path, text] of [
    [
      "/pos/bedelsiz",
      "Bedelsiz (ikram) kaydı bu cihaz için devre dışı bırakılmış.",
    ],
    [
      "/pos/personel",
      "Personel tüketim kaydı bu cihaz için devre dışı bırakılmış.",
    ],
  ] as const) {
    await page.goto(`${program.origin}${path}`);
    await expect(
      page.getByRole("heading", { name: "Bu cihazda kapalı" }),
    ).toBeVisible();
    await expect(page.getByText(text)).toBeVisible();
    await expect(
      page.getByRole("link", { name: "Yeni Sipariş" }).last(),
    ).toHaveAttribute("href", "/pos");
    await expect(cart(page)).toHaveCount(0);
    await atBothSizes(page, info, `5-kapali${path.replace("/pos/", "-")}`);
  }
  expect(asked).toEqual([]);
  execFileSync("sqlite3", [
    databaseOf(program),
    "DELETE FROM meta WHERE key = 'cap_discount';",
  ]);
});
