import type { Page } from "@playwright/test";
import { test, expect } from "./fixtures";
import {
  fakePrinter,
  keep,
  openTable,
  prepare,
  smallControls,
} from "./helpers";

// Table service with six products, so one bill holds six cart lines; no cashier, so no lock.
test.use({ paired: true, own: "layout" });
test.describe.configure({ mode: "serial" });

const products = [
  ["Adana Kebap", 240],
  ["Kuzu Şiş", 310],
  ["Tavuk Kanat", 190],
  ["Çoban Salata", 90],
  ["Ayran", 35],
  ["Künefe", 150],
] as const;

const sizes = [
  { width: 1366, height: 768 },
  { width: 1920, height: 1080 },
  { width: 860, height: 560 },
];

/** The box of `inner` lies wholly inside `outer` and inside the window. */
async function whollyInside(page: Page, inner: string, outer: string) {
  return page.evaluate(
    ([i, o]) => {
      const a = document.querySelector(i)!.getBoundingClientRect();
      const b = document.querySelector(o)!.getBoundingClientRect();
      const inBox = (r: DOMRect, x: DOMRect) =>
        r.top >= x.top - 0.5 &&
        r.bottom <= x.bottom + 0.5 &&
        r.left >= x.left - 0.5 &&
        r.right <= x.right + 0.5;
      const view = new DOMRect(0, 0, innerWidth, innerHeight);
      return inBox(a, b) && inBox(a, view) && a.height > 0;
    },
    [inner, outer] as const,
  );
}

test("a bill of six cart lines keeps its footer in view at every window size", async ({
  page,
  program,
}, info) => {
  test.setTimeout(90_000);
  const printer = await fakePrinter();
  await prepare(page, program, printer.port(), products);
  const { url } = await openTable(page, program, "5", "2");
  for (const [name] of products)
    await page.getByRole("button", { name: new RegExp(name) }).click();
  const cart = page.getByRole("complementary", { name: "Yeni Sipariş" });
  await expect(cart.locator("li")).toHaveCount(6);

  for (const size of sizes) {
    await page.setViewportSize(size);
    await page.goto(url);
    await expect(cart.getByText("Künefe")).toBeVisible();
    const send = cart.getByRole("button", { name: /Mutfağa Gönder · / });
    await expect(send).toBeVisible();
    await expect(cart.getByText("Ara Toplam")).toBeInViewport();
    expect(
      await whollyInside(page, "aside footer", "aside"),
      `footer inside the panel at ${size.width}×${size.height}`,
    ).toBe(true);
    await keep(page, info, `adisyon-${size.width}x${size.height}`);
  }

  // The category tabs scroll without a drawn scroll bar, also when they overflow.
  const bar = await page
    .locator(".tabs")
    .first()
    .evaluate((t: HTMLElement) => {
      t.style.width = "120px";
      const shown = {
        overflows: t.scrollWidth > t.clientWidth,
        bar: t.offsetHeight - t.clientHeight,
      };
      t.style.width = "";
      return shown;
    });
  expect(bar).toEqual({ overflows: true, bar: 0 });

  // A toast starts below the 48-pixel header.
  await page.setViewportSize(sizes[0]);
  await cart.getByRole("button", { name: /Mutfağa Gönder · / }).click();
  const toast = page.locator(".toasts .toast").first();
  await expect(toast).toBeVisible();
  await printer.close();
  const top = await toast.evaluate((t) => t.getBoundingClientRect().top);
  const header = await page
    .locator("header.header")
    .evaluate((h) => h.getBoundingClientRect().bottom);
  expect(top).toBeGreaterThanOrEqual(header);
});

test("no visible control of the map, the bill and the menu is smaller than 44 × 44 px", async ({
  page,
  program,
}, info) => {
  await page.setViewportSize(sizes[0]);
  await page.goto(program.address);
  await expect(page).toHaveURL(`${program.origin}/pos/masalar`);
  await expect(page.getByRole("button", { name: /Masa 5/ })).toBeVisible();
  await keep(page, info, "masalar-1366x768");
  expect.soft(await smallControls(page), "map").toEqual([]);

  await page.getByRole("button", { name: /Masa 5/ }).click();
  await expect(page).toHaveURL(/\/pos\/\d+$/);
  await page.getByRole("button", { name: /Adana Kebap/ }).click();
  await expect(page.locator("aside li").first()).toBeVisible();
  expect.soft(await smallControls(page), "bill").toEqual([]);

  await page.goto(`${program.origin}/pos/urunler`);
  await expect(page.getByText("Künefe").first()).toBeVisible();
  await keep(page, info, "urunler-1366x768");
  expect.soft(await smallControls(page), "menu").toEqual([]);
  const grid = page.getByRole("button", { name: /Izgara/ }).first();
  if (await grid.isVisible()) {
    await grid.click();
    expect.soft(await smallControls(page), "menu as a grid").toEqual([]);
  }
});
