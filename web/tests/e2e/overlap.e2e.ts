import type { Page } from "@playwright/test";
import { test, expect } from "./fixtures";
import {
  coveredControls,
  fakePrinter,
  openTable,
  prepare,
  wholeInView,
} from "./helpers";

// A finger aimed at a control of a sale screen presses that control: at the terminals' 1024×768 and 1366×768
// nothing lies over a button or a tile (the quick cash sale, the toasts, a sticky footer), and the amount a
// checkout charges is in view whenever its charge button is.
test.use({ paired: true, own: "overlap" });
test.describe.configure({ mode: "serial" });

const SIZES = [
  { width: 1024, height: 768 },
  { width: 1366, height: 768 },
] as const;

// Enough products for the grid to reach the bottom of the window, where the quick cash button used to float.
const PRODUCTS = [
  "Adana Kebap",
  "Urfa Kebap",
  "Lahmacun",
  "Peynirli Gözleme",
  "Patatesli Gözleme",
  "Mercimek Çorbası",
  "Ayran",
  "Şalgam",
  "Künefe",
  "Baklava",
  "Sütlaç",
  "Çay",
  "Türk Kahvesi",
  "Kola",
  "Su",
  "Tost",
].map((n, i) => [n, 20 + i * 5] as const);

let printer: Awaited<ReturnType<typeof fakePrinter>>;
test.beforeAll(async () => {
  printer = await fakePrinter();
});
test.afterAll(async () => {
  await printer.close();
});

const cart = (page: Page) => page.locator("aside.panel").first();
const tile = (page: Page, name: string) =>
  page.getByRole("button", { name: new RegExp(`^${name}`) }).first();

async function noOverlap(page: Page, where: string) {
  // The boot splash fades over everything until the first screen is up.
  await expect(page.locator("#tv-boot-splash")).toHaveCount(0);
  // Let the dialogs' and toasts' entrance end first.
  await page.waitForTimeout(300);
  expect(await coveredControls(page), where).toEqual([]);
}

test("the counter sale and its checkout", async ({ page, program }) => {
  test.setTimeout(120_000);
  await prepare(page, program, printer.port(), PRODUCTS);
  for (const size of SIZES) {
    const at = `${size.width}×${size.height}`;
    await page.setViewportSize(size);
    await page.goto(`${program.origin}/pos?hizli=1`);
    await expect(tile(page, "Peynirli Gözleme")).toBeVisible();
    await noOverlap(page, `empty counter ${at}`);
    for (const name of ["Adana Kebap", "Ayran", "Künefe"])
      await tile(page, name).click();
    await expect(
      page.getByRole("button", { name: "HIZLI NAKİT SATIŞ" }),
    ).toBeVisible();
    await noOverlap(page, `counter with a basket ${at}`);
    // The grid scrolled to its end: its last row is not under anything either.
    await page
      .locator(".menu-side")
      .first()
      .evaluate((m) => (m.scrollTop = m.scrollHeight));
    await noOverlap(page, `counter scrolled to the last tiles ${at}`);

    await cart(page)
      .getByRole("button", { name: /FİŞ BAS & SIRAYA AL/ })
      .click();
    const checkout = page.getByRole("dialog", { name: "Fişi Bas" });
    await expect(checkout).toBeVisible();
    await noOverlap(page, `checkout ${at}`);
    const charge = checkout.locator("footer button").first();
    const due = checkout.locator("footer .total");
    for (const end of [0, 1]) {
      await checkout.evaluate(
        (d, e) => (d.scrollTop = e ? d.scrollHeight : 0),
        end,
      );
      if (await wholeInView(charge))
        expect(await wholeInView(due), `amount due ${at}`).toBe(true);
    }
    await expect(due).toContainText(/₺/);

    // A quick cash sale: its toast takes a band of its own and covers nothing.
    await checkout.getByRole("button", { name: "Kapat" }).click();
    await expect(checkout).toBeHidden();
    await page.getByRole("button", { name: "HIZLI NAKİT SATIŞ" }).click();
    await expect(page.locator(".toasts .toast").first()).toBeVisible();
    await noOverlap(page, `counter with a toast ${at}`);
    await page.getByRole("button", { name: "Bildirimi kapat" }).first().click();
  }
});

test("the table bill, its actions and its payment", async ({
  page,
  program,
}) => {
  test.setTimeout(120_000);
  await prepare(page, program, printer.port(), PRODUCTS);
  const { url } = await openTable(page, program, "5", "2");
  for (const size of SIZES) {
    const at = `${size.width}×${size.height}`;
    await page.setViewportSize(size);
    await page.goto(url);
    await expect(tile(page, "Lahmacun")).toBeVisible();
    await tile(page, "Lahmacun").click();
    await tile(page, "Ayran").click();
    await noOverlap(page, `bill with unsent lines ${at}`);
    // Every bill action says what it does.
    const actions = page.getByRole("group", { name: "Adisyon işlemleri" });
    for (const label of [
      "Detay",
      "Taşı",
      "Birleştir",
      "Hesap Fişi",
      "Ara Tahsilat",
      "Kayba Yaz",
    ])
      await expect(actions.getByText(label, { exact: true })).toBeVisible();

    await cart(page)
      .getByRole("button", { name: /Mutfağa Gönder · / })
      .click();
    await expect(page.locator(".toasts .toast").first()).toBeVisible();
    await noOverlap(page, `bill after sending, with its toast ${at}`);
    for (const close of await page
      .getByRole("button", { name: "Bildirimi kapat" })
      .all())
      await close.click();

    // Playwright's stability wait never settles on this button after a send (its box stays put); the press is
    // what a finger does.
    await cart(page)
      .getByRole("button", { name: "Hesap / Kapat" })
      .dispatchEvent("click");
    const pay = page.getByRole("dialog").last();
    await expect(pay.getByTestId("payment-totals")).toBeVisible();
    await noOverlap(page, `bill payment ${at}`);
    const charge = pay.locator("footer .buttons button").last();
    if (await wholeInView(charge))
      expect(
        await wholeInView(pay.getByTestId("payment-totals")),
        `bill amount due ${at}`,
      ).toBe(true);
    await pay.getByRole("button", { name: "Vazgeç" }).click();
    await expect(pay).toBeHidden();
  }
});

test("staff consumption and complimentary items", async ({ page, program }) => {
  test.setTimeout(120_000);
  await prepare(page, program, printer.port(), PRODUCTS);
  for (const path of ["/pos/personel", "/pos/bedelsiz"])
    for (const size of SIZES) {
      const at = `${path} ${size.width}×${size.height}`;
      await page.setViewportSize(size);
      await page.goto(`${program.origin}${path}`);
      await expect(tile(page, "Çay")).toBeVisible();
      await tile(page, "Çay").click();
      await noOverlap(page, at);
      await cart(page)
        .getByRole("button", { name: /KAYDET/ })
        .click();
      const dialog = page.getByRole("dialog").last();
      await expect(dialog).toBeVisible();
      await noOverlap(page, `${at} checkout`);
      const save = dialog.locator("footer button").last();
      if (await wholeInView(save))
        expect(
          await wholeInView(dialog.locator("footer .total")),
          `${at} amount`,
        ).toBe(true);
      await dialog.getByRole("button", { name: "Kapat" }).click();
    }
});
