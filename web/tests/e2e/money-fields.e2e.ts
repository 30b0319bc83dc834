import type { Locator, Page } from "@playwright/test";
import { test, expect, call } from "./fixtures";
import { fakePrinter, kitchenMenu, openTable, prepare } from "./helpers";

// Every money field reads what a cashier types the same way whatever language the browser runs in: the command
// gets the right kuruş, or the field says in Turkish why it cannot read the text and nothing is sent. A browser
// number field would turn "500,50" into 50050 under English. The commands are caught before the program runs
// them, so every case meets the same screen.
test.use({ paired: true, own: "money-fields" });
test.describe.configure({ mode: "serial" });

const CASES = [
  ["500,50", 50050],
  ["1.234,50", 123450],
  ["1234.50", 123450],
  ["12,", null],
  ["abc", null],
  ["1e5", null],
] as const;

const REFUSALS = {
  "12,": "Tutar yarım kalmış",
  abc: "Tutar okunamadı",
  "1e5": "Tutar okunamadı",
} as Record<string, string>;

let printer: Awaited<ReturnType<typeof fakePrinter>>;
test.beforeAll(async () => {
  printer = await fakePrinter();
});
test.afterAll(async () => {
  await printer.close();
});

/**
 * The arguments of every call of `name` from now on. The program never sees them (the screen gets a refusal), but
 * with `through` it runs them: a settings field shows what is stored once its save is answered.
 */
async function catchCommand(page: Page, name: string, through: boolean) {
  const sent: Record<string, unknown>[] = [];
  await page.route(`**/ipc/invoke/${name}`, async (route) => {
    sent.push(JSON.parse(route.request().postData() ?? "{}"));
    if (through) await route.continue();
    else await route.fulfill({ json: { err: "Deneme: komut alındı" } });
  });
  return sent;
}

/**
 * Types each case into `field` and presses `submit` (Enter in the field when there is none: a setting, saved as
 * the field is left, and for real): a readable amount reaches the command as `kurus(args)`, an unreadable one shows its Turkish
 * refusal under the field and sends nothing.
 */
async function table(
  page: Page,
  command: string,
  field: Locator,
  submit: Locator | null,
  kurus: (args: Record<string, unknown>) => unknown,
) {
  const sent = await catchCommand(page, command, submit === null);
  for (const [typed, cents] of CASES) {
    const before = sent.length;
    await field.fill(typed);
    await field.blur();
    if (cents === null) {
      await expect(field, `${command} "${typed}"`).toHaveAttribute(
        "aria-invalid",
        "true",
      );
      // The field's own refusal, in Turkish, under it.
      const refusal = page.locator(
        `#${await field.getAttribute("aria-describedby")}`,
      );
      await expect(refusal).toHaveAttribute("role", "alert");
      await expect(refusal).toContainText(REFUSALS[typed]);
      if (submit === null) await field.press("Enter");
      else if (await submit.isEnabled()) await submit.click();
      // Give a wrongly sent call the time to arrive.
      await page.waitForTimeout(300);
      expect(sent.length, `${command} "${typed}" sent nothing`).toBe(before);
    } else {
      await expect(field).not.toHaveAttribute("aria-invalid", "true");
      if (submit === null) await field.press("Enter");
      else await submit.click();
      await expect.poll(() => sent.length).toBe(before + 1);
      expect(kurus(sent[sent.length - 1]), `${command} "${typed}"`).toBe(cents);
      // The field shows the amount in the Turkish form once read.
      await expect(field).toHaveValue(cents === 50050 ? "500,50" : "1.234,50");
    }
  }
  await field.fill("");
  await page.unroute(`**/ipc/invoke/${command}`);
}

const kurusOf = (lira: unknown) => Math.round(Number(lira) * 100);

for (const locale of ["en-US", "tr-TR"] as const) {
  test.describe(`a browser in ${locale}`, () => {
    test.use({ locale });

    test(`the opening, shift and cash fields (${locale})`, async ({
      page,
      program,
    }) => {
      test.setTimeout(120_000);
      await page.setViewportSize({ width: 1366, height: 768 });
      await page.goto(program.address);
      await expect(page).not.toHaveURL(/onboarding/);
      const settings = await call<Record<string, unknown>>(
        page,
        "pos_get_settings",
      );
      await call(page, "pos_set_settings", {
        input: { ...settings, pos_mode: "tezgah" },
      });
      // The other browser's run left its day open, with the bill of table 5 on it.
      if ((await call(page, "pos_day_current")) !== null)
        await call(page, "pos_day_close_carry", {
          countedCash: 0,
          note: "deneme",
          approverPin: null,
        });
      expect(await call(page, "pos_day_current")).toBeNull();

      // The day's opening float, on the closed day's gate of the counter.
      await page.goto(`${program.origin}/pos`);
      await table(
        page,
        "pos_day_open",
        page.getByLabel("Açılış Kasası (TL)"),
        page.getByRole("button", { name: "GÜNÜ AÇ" }),
        (a) => kurusOf(a.openingFloat),
      );
      await call(page, "pos_day_open", { openingFloat: 0, note: null });

      // The shift's opening float and a cash movement, on the day screen.
      await page.goto(`${program.origin}/pos/gun`);
      const shift = page.getByRole("region", { name: "Vardiya", exact: true });
      await expect(shift).toBeVisible();
      if (await shift.getByText("Açık vardiya yok").isVisible())
        await table(
          page,
          "pos_shift_open",
          shift.getByLabel("Vardiya Açılış Kasası (TL)"),
          shift.getByRole("button", { name: "VARDİYA AÇ" }),
          (a) => kurusOf(a.openingFloat),
        );
      const cash = page.getByRole("region", { name: "Kasa Giriş / Çıkış" });
      await table(
        page,
        "pos_cash_movement_add",
        cash.getByLabel("Tutar").first(),
        cash.getByRole("button", { name: "Ekle" }),
        (a) => kurusOf(a.amount),
      );
    });

    test(`the expense and the interim payment fields (${locale})`, async ({
      page,
      program,
    }) => {
      test.setTimeout(120_000);
      await page.setViewportSize({ width: 1366, height: 768 });
      await page.goto(program.address);
      await expect(page).not.toHaveURL(/onboarding/);
      if ((await call(page, "pos_day_current")) === null)
        await call(page, "pos_day_open", { openingFloat: 0, note: null });

      await page.goto(`${program.origin}/pos/gider`);
      await page.getByRole("button", { name: "Gider Ekle" }).click();
      const form = page.getByRole("dialog", { name: "Gider / Fatura Ekle" });
      await form.getByLabel("Tedarikçi / Firma").fill("Toptancı");
      await form.getByLabel("Parayı alan kişi").fill("Kurye Ali");
      await table(
        page,
        "pos_expense_create",
        form.getByLabel("Tutar (KDV dahil)"),
        form.getByRole("button", { name: "Kaydet" }),
        (a) => (a.input as { amount_cents: number }).amount_cents,
      );
      await page.keyboard.press("Escape");

      await prepare(page, program, printer.port(), [["Ayran", 2000]]);
      const tableNo = locale === "en-US" ? "5" : "6";
      const { url } = await openTable(page, program, tableNo, "2");
      await page.goto(url);
      await page
        .getByRole("button", { name: /^Ayran/ })
        .first()
        .click();
      await page.getByRole("button", { name: /Mutfağa Gönder · / }).click();
      await expect(page.getByText("Ayran").first()).toBeVisible();
      await page.getByRole("button", { name: "Ara Tahsilat" }).click();
      const dialog = page.getByRole("dialog", { name: /Ara Tahsilat/ });
      await table(
        page,
        "pos_add_session_payment",
        dialog.getByLabel("Tahsil Edilecek Tutar"),
        dialog.getByRole("button", { name: /Tahsil Et$/ }),
        (a) => kurusOf(a.amount),
      );
    });

    test(`the menu price, the counter's amount off and the settings' thresholds (${locale})`, async ({
      page,
      program,
    }) => {
      test.setTimeout(120_000);
      await page.setViewportSize({ width: 1366, height: 768 });
      await page.goto(program.address);
      await expect(page).not.toHaveURL(/onboarding/);
      const settings = await call<Record<string, unknown>>(
        page,
        "pos_get_settings",
      );
      await call(page, "pos_set_settings", {
        input: { ...settings, pos_mode: "tezgah", order_confirm_sound: false },
      });
      if ((await call(page, "pos_day_current")) === null)
        await call(page, "pos_day_open", { openingFloat: 0, note: null });
      // Dearer than every case, so that no amount off is held to the basket's total.
      const dish = locale === "en-US" ? "Ziyafet Tabağı" : "Kuzu Tandır";
      await kitchenMenu(page, `Şef ${locale}`, [[dish, 2000]]);

      await page.goto(`${program.origin}/pos/urunler`);
      await page
        .locator(".head")
        .getByRole("button", { name: "Ürün Ekle" })
        .click();
      const item = page.getByRole("dialog", { name: "Yeni Ürün" });
      await item.getByPlaceholder("örn. Türk Kahvesi").fill("Sahlep");
      await item
        .getByRole("group", { name: "Kategori" })
        .getByRole("button", { name: `Şef ${locale}` })
        .click();
      await table(
        page,
        "pos_menu_create_item",
        item.getByLabel("Fiyat", { exact: true }),
        item.getByRole("button", { name: "Kaydet" }),
        (a) => kurusOf((a.input as { price: number }).price),
      );
      await item.getByRole("button", { name: "Vazgeç" }).click();

      await page.goto(`${program.origin}/pos`);
      await page
        .getByRole("button", { name: new RegExp(`^${dish}`) })
        .first()
        .click();
      await page.keyboard.press("F2");
      const pay = page.getByRole("dialog", { name: "Fişi Bas" });
      await pay.getByRole("button", { name: "₺ Tutar" }).click();
      await table(
        page,
        "pos_create_order_counter",
        pay.getByLabel("İndirim değeri", { exact: true }),
        pay.getByRole("button", { name: "FİŞ BAS & SIRAYA AL" }),
        (a) => kurusOf((a.input as { discount_value: number }).discount_value),
      );
      await page.keyboard.press("Escape");

      await page.goto(`${program.origin}/pos/ayarlar`);
      await table(
        page,
        "pos_set_settings",
        page.getByLabel("Kasa Farkı Eşiği (₺)", { exact: true }),
        null,
        (a) =>
          kurusOf(
            (a.input as { cash_variance_threshold: number })
              .cash_variance_threshold,
          ),
      );
      await page.getByRole("tab", { name: "Bildirim" }).click();
      await table(
        page,
        "pos_set_settings",
        page.getByLabel("İptal / İkram Uyarı Eşiği", { exact: true }),
        null,
        (a) =>
          kurusOf(
            (a.input as { void_alert_threshold: number }).void_alert_threshold,
          ),
      );
    });
  });
}
