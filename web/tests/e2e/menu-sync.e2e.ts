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
