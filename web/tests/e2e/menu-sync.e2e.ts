import { test, expect, call } from "./fixtures";
import { keep, openTable, pairWithStandIn } from "./helpers";

// A fresh device paired with the local cloud stand-in: its menu comes only through the sync pass, with no menu row
// written on the device.
test.use({ cloud: true, own: "cloud-menu" });

type Snapshot = {
  categories: { name: string }[];
  items: { name: string; modifier_groups: { name: string }[] }[];
  synced_at: string | null;
};

test("the stand-in's menu comes to the products screen and to the order entry", async ({
  page,
  program,
  cloudUrl,
}, info) => {
  test.setTimeout(90_000);
  await page.setViewportSize({ width: 1366, height: 768 });
  await pairWithStandIn(page, program, cloudUrl!);
  await page.goto(program.address);
  await expect(page).not.toHaveURL(/onboarding/);

  // A pass that is already running answers at once: ask until one has pulled the menu.
  await expect
    .poll(
      async () => {
        await call(page, "pos_sync_now");
        return (await call<Snapshot>(page, "pos_get_menu")).items.length;
      },
      { timeout: 30_000, intervals: [500] },
    )
    .toBe(10);
  const menu = await call<Snapshot>(page, "pos_get_menu");
  expect(menu.synced_at).not.toBeNull();
  expect(menu.categories.map((c) => c.name)).toEqual([
    "Sıcak İçecekler",
    "Yiyecekler",
  ]);
  expect(
    menu.items
      .find((i) => i.name === "Çay")
      ?.modifier_groups.map((g) => g.name),
  ).toEqual(["Boy"]);

  await page.goto(`${program.origin}/pos/urunler`);
  await expect(page.locator("h1")).toHaveText("Ürünler");
  await expect(page.getByText("Menü senkronu: hiç senkronlanmadı")).toHaveCount(
    0,
  );
  await expect(page.getByText("Menü senkronu:")).toBeVisible();
  await expect(page.getByText("Mercimek Çorbası").first()).toBeVisible();
  await expect(page.locator("#tv-boot-splash")).toHaveCount(0);
  await keep(page, info, "1-bulut-menusu");

  // The order entry of a table's bill sells the same items.
  const settings = await call<Record<string, unknown>>(
    page,
    "pos_get_settings",
  );
  await call(page, "pos_set_settings", {
    input: { ...settings, pos_mode: "masa" },
  });
  if ((await call(page, "pos_day_current")) === null)
    await call(page, "pos_day_open", { openingFloat: 0, note: null });
  await page.goto(`${program.origin}/pos/masalar`);
  await expect(page.getByRole("button", { name: "Masa 1 — Boş" })).toBeVisible({
    timeout: 15_000,
  });
  await openTable(page, program, "1", "2");
  await expect(
    page.getByRole("button", { name: /^Türk Kahvesi/ }).first(),
  ).toBeVisible();
  await expect(
    page.getByRole("button", { name: /^Kaşarlı Tost/ }).first(),
  ).toBeVisible();
  await keep(page, info, "2-siparis-girisi");
});

test("the option dialog of a synced item shows its quantity stepper whole at 1024 and 1366 px", async ({
  page,
  program,
  cloudUrl,
}) => {
  test.setTimeout(90_000);
  await page.setViewportSize({ width: 1366, height: 768 });
  // The device is paired already when the test above ran first.
  await page.goto(program.address);
  await page.waitForURL(/\/(onboarding|pos)/);
  if (page.url().endsWith("/onboarding"))
    await pairWithStandIn(page, program, cloudUrl!);
  await page.goto(program.address);
  await expect(page).not.toHaveURL(/onboarding/);
  // "Çay" comes with the stand-in's required group "Boy", so a tap on it opens the option dialog.
  await expect
    .poll(
      async () => {
        await call(page, "pos_sync_now");
        const menu = await call<Snapshot>(page, "pos_get_menu");
        return menu.items.find((i) => i.name === "Çay")?.modifier_groups.length;
      },
      { timeout: 30_000, intervals: [500] },
    )
    .toBe(1);
  const settings = await call<Record<string, unknown>>(
    page,
    "pos_get_settings",
  );
  await call(page, "pos_set_settings", {
    input: { ...settings, pos_mode: "masa" },
  });
  if ((await call(page, "pos_day_current")) === null)
    await call(page, "pos_day_open", { openingFloat: 0, note: null });
  await page.goto(`${program.origin}/pos/masalar`);
  await expect(page.getByRole("button", { name: "Masa 2 — Boş" })).toBeVisible({
    timeout: 15_000,
  });
  await openTable(page, program, "2", "2");

  for (const width of [1024, 1366]) {
    await page.setViewportSize({ width, height: 768 });
    await page.getByRole("button", { name: /^Çay/ }).first().click();
    const dialog = page.getByRole("dialog", { name: "Çay" });
    await expect(dialog.getByText("Boy")).toBeVisible();
    const stepper = dialog.locator(".foot .stepper");
    for (const name of ["Azalt", "Artır"]) {
      const button = stepper.getByRole("button", { name });
      await expect(button).toBeVisible();
      // Whole inside the dialog, and the element at its centre is the button itself.
      const where = await button.evaluate((el) => {
        const box = el.getBoundingClientRect();
        const frame = el.closest('[role="dialog"]')!.getBoundingClientRect();
        const hit = document.elementFromPoint(
          box.left + box.width / 2,
          box.top + box.height / 2,
        );
        return {
          inside:
            box.left >= frame.left - 0.5 &&
            box.right <= frame.right + 0.5 &&
            box.top >= frame.top - 0.5 &&
            box.bottom <= frame.bottom + 0.5,
          wide: box.width >= 43.5 && box.height >= 43.5,
          itself: hit === el || el.contains(hit),
        };
      });
      expect(where, `${name} at ${width}×768`).toEqual({
        inside: true,
        wide: true,
        itself: true,
      });
    }
    // The "+" does what it shows.
    await stepper.getByRole("button", { name: "Artır" }).click();
    await expect(stepper).toContainText("2");
    await page.keyboard.press("Escape");
    await expect(dialog).toBeHidden();
  }
});
