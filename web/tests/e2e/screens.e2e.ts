import type { Page } from "@playwright/test";
import { test, expect, call } from "./fixtures";
import {
  clearToasts,
  fakePrinter,
  kitchenMenu,
  openTable,
  prepare,
} from "./helpers";

// The main screens at 1366×768 against their stored pictures, so that a change of the code that draws them shows
// when it moves the layout. Every run starts from the same data; what the clock writes (times, dates, elapsed
// minutes) is masked, and so is the sync badge.
test.use({ paired: true, own: "screens" });
test.describe.configure({ mode: "serial" });

const products = [
  ["Adana Kebap", 240],
  ["Çoban Salata", 90],
  ["Ayran", 35],
] as const;

// A time of day, a date, minutes or hours gone by, a number carrying the year.
const CLOCK =
  /\d{1,2}:\d{2}|\d{1,2}[./]\d{1,2}[./]\d{2,4}|\b\d+\s*(dk|sa|sn|saat|dakika)\b|20\d{2}-?\d{2}-?\d{2}/i;

/** Marks what shows the clock, then compares the page with its stored picture. */
async function sameAs(page: Page, name: string) {
  await page
    .locator("#tv-boot-splash")
    .waitFor({ state: "detached", timeout: 15_000 });
  await clearToasts(page);
  await page.evaluate((source) => {
    const clock = new RegExp(source, "i");
    const walker = document.createTreeWalker(
      document.body,
      NodeFilter.SHOW_TEXT,
    );
    for (let n = walker.nextNode(); n; n = walker.nextNode())
      if (clock.test(n.textContent ?? ""))
        n.parentElement?.setAttribute("data-clock", "");
    for (const input of document.querySelectorAll("input"))
      if (clock.test(input.value)) input.setAttribute("data-clock", "");
  }, CLOCK.source);
  await expect(page).toHaveScreenshot(`${name}.png`, {
    maxDiffPixelRatio: 0.01,
    // The sync badge counts what waits for the cloud, which its polling may change.
    mask: [page.locator("[data-clock]"), page.locator("button.badge")],
    animations: "disabled",
    caret: "hide",
  });
}

test.beforeEach(async ({ page }) => {
  await page.setViewportSize({ width: 1366, height: 768 });
});

test("table service: settings, reports and the day before the first sale, a bill, its payment and the map", async ({
  page,
  program,
}) => {
  test.setTimeout(90_000);
  const printer = await fakePrinter();
  try {
    await prepare(page, program, printer.port(), products);
    for (const [path, name] of [
      ["ayarlar", "settings"],
      ["rapor", "reports"],
      ["gun", "day"],
    ]) {
      await page.goto(`${program.origin}/pos/${path}`);
      await expect(page.getByRole("heading").first()).toBeVisible();
      await page.waitForLoadState("networkidle");
      await sameAs(page, name);
    }

    const { url } = await openTable(page, program, "5", "2");
    for (const [name] of products)
      await page.getByRole("button", { name: new RegExp(name) }).click();
    await page.getByRole("button", { name: /Mutfağa Gönder · / }).click();
    await expect(
      page.getByTestId("bill-order").getByText("POS-0001"),
    ).toBeVisible();
    await page.goto(url);
    await page.waitForLoadState("networkidle");
    await sameAs(page, "bill");
    await page.getByRole("button", { name: "Hesap / Kapat" }).click();
    await expect(page.getByRole("dialog")).toBeVisible();
    // The printed bill's preview is asked for once the dialog opens: its text is part of the picture.
    await expect(page.getByTestId("receipt-preview")).toBeVisible();
    await sameAs(page, "payment");

    await page.goto(`${program.origin}/pos/masalar`);
    await expect(page.getByRole("button", { name: /Masa 5/ })).toBeVisible();
    await page.waitForLoadState("networkidle");
    await sameAs(page, "table-map");
  } finally {
    await printer.close();
  }
});

test("the counter sale with a basket", async ({ page, program }) => {
  await page.goto(program.address);
  const settings = await call<Record<string, unknown>>(
    page,
    "pos_get_settings",
  );
  await call(page, "pos_set_settings", {
    input: { ...settings, pos_mode: "tezgah", order_confirm_sound: false },
  });
  await kitchenMenu(page, "Sıcaklar", [
    ["Çay", 15],
    ["Tost", 60],
  ]);
  await page.goto(`${program.origin}/pos`);
  await page.getByRole("button", { name: /Tost/ }).first().click();
  await page.getByRole("button", { name: /Çay/ }).first().click();
  await page.waitForLoadState("networkidle");
  await sameAs(page, "counter");
});
