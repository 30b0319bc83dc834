import type { Page } from "@playwright/test";
import { test, expect, call, type Program } from "./fixtures";
import { keep, smallControls } from "./helpers";

// One paired device whose manager and work mode change between restarts of the program in the same HOME.
test.use({ paired: true, own: "startup" });
test.describe.configure({ mode: "serial" });

const PIN = "2468";
const railLabels = (page: Page) =>
  page.locator("nav.rail a.item span:not(.count)").allInnerTexts();

async function setMode(page: Page, mode: "masa" | "tezgah") {
  const settings = await call<Record<string, unknown>>(
    page,
    "pos_get_settings",
  );
  await call(page, "pos_set_settings", {
    input: { ...settings, pos_mode: mode },
  });
}

async function restartToLock(page: Page, program: Program) {
  // Leave first: a stopping program cuts whatever the page still loads.
  await page.goto("about:blank");
  await program.restart();
  await page.goto(program.address);
  await expect(page.locator(".lock")).toBeVisible();
  await expect(page.locator("#tv-boot-splash")).toHaveCount(0);
  await expect(
    page
      .getByText("Kasiyerinizi seçin")
      .or(page.getByText(`Deniz Yönetici — PIN'inizi girin`)),
  ).toBeVisible();
  // Nothing was refused behind the lock, so no error toast stands over it.
  await expect(page.locator(".toasts .toast")).toHaveCount(0);
}

async function login(page: Page) {
  const lock = page.locator(".lock");
  if ((await lock.count()) > 0) {
    // As a cashier does: the prompt is read first and each digit is seen taken before the next.
    await expect(
      page.getByText(`Deniz Yönetici — PIN'inizi girin`),
    ).toBeVisible();
    const dots = lock.locator(".dots");
    for (const [i, d] of [...PIN].slice(0, -1).entries()) {
      await page.keyboard.press(d);
      await expect(dots).toHaveAttribute(
        "aria-label",
        `Girilen hane sayısı: ${i + 1}`,
      );
    }
    await page.keyboard.press(PIN[PIN.length - 1]);
  } else {
    for (const d of PIN) await page.keyboard.press(d);
  }
  await expect(lock).toHaveCount(0);
}

test("a counter device with a manager opens on the counter screen after a restart and a login", async ({
  page,
  program,
}) => {
  await page.goto(program.address);
  await expect(page).toHaveURL(`${program.origin}/pos`);
  await call(page, "pos_staff_create", {
    name: "Deniz Yönetici",
    pin: PIN,
    role: "yonetici",
  });
  await restartToLock(page, program);
  await login(page);
  await expect(page).toHaveURL(`${program.origin}/pos`);
  // No day is open on a fresh device: the counter screen asks for one first.
  await expect(page.locator("h1")).toHaveText("Gün Kapalı");
  await expect.poll(() => railLabels(page)).toContain("Yeni Sipariş");
});

test("a table-service device opens on the table map after every restart and every login", async ({
  page,
  program,
}, info) => {
  await page.setViewportSize({ width: 1366, height: 768 });
  await page.goto(program.address);
  await login(page);
  await setMode(page, "masa");

  await restartToLock(page, program);
  await keep(page, info, "kilit-1366x768");
  expect(await smallControls(page)).toEqual([]);
  await login(page);
  await expect(page).toHaveURL(`${program.origin}/pos/masalar`);
  await expect
    .poll(() => railLabels(page))
    .toEqual(expect.arrayContaining(["Masalar", "Mutfak"]));
  expect(await railLabels(page)).not.toContain("Yeni Sipariş");

  // "Kilitle" leaves the page mounted; the next login reads everything again and stays on the map.
  await page.getByRole("button", { name: "Kilitle" }).click();
  await expect(page.locator(".lock")).toBeVisible();
  await login(page);
  await expect(page).toHaveURL(`${program.origin}/pos/masalar`);
  await expect
    .poll(() => railLabels(page))
    .toEqual(expect.arrayContaining(["Masalar", "Mutfak"]));

  // The counter page without `hizli` leads a table-service device to the map; with it, it stays.
  await page.goto(`${program.origin}/pos?hizli=1`);
  // No day is open on a fresh device: the counter screen asks for one first.
  await expect(page.locator("h1")).toHaveText("Gün Kapalı");
  await expect(
    page.locator(".header .chip", { hasText: "Masa" }),
  ).toBeVisible();
  await expect(page).toHaveURL(`${program.origin}/pos?hizli=1`);
  await page.goto(`${program.origin}/pos`);
  await expect(page).toHaveURL(`${program.origin}/pos/masalar`);
});

test("buttons use the bundled Figtree font", async ({ page, program }) => {
  const fonts: string[] = [];
  page.on("response", (r) => {
    if (/figtree.*\.woff2$/.test(new URL(r.url()).pathname) && r.ok())
      fonts.push(new URL(r.url()).pathname);
  });
  await page.goto(program.address);
  await expect(page).toHaveURL(`${program.origin}/pos/masalar`);
  const button = page.getByRole("button", { name: "Kilitle" });
  expect(await button.evaluate((b) => getComputedStyle(b).fontFamily)).toMatch(
    /^"Figtree Variable"/,
  );
  const loaded = await page.evaluate(async () => {
    await document.fonts.ready;
    return [...document.fonts]
      .filter((f) => f.family.replace(/"/g, "") === "Figtree Variable")
      .map((f) => f.status);
  });
  expect(loaded).toContain("loaded");
  expect(fonts.length).toBeGreaterThan(0);
  expect(fonts.every((p) => p.startsWith("/_app/"))).toBe(true);
});
