import { rmSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { test, expect, call, type Program } from "./fixtures";

// A paired device whose database goes missing between two starts, with a backup of it in the backup folder.
test.use({ paired: true, own: "missing-database" });
test.describe.configure({ mode: "serial" });

// Restarts the program with its database file removed; the start page then asks what to do.
async function restartWithoutDatabase(page: Page, program: Program) {
  await page.goto("about:blank");
  await program.restart(() => {
    const db = join(program.dataDir, "sorvata_pos.db");
    for (const f of [db, `${db}-wal`, `${db}-shm`]) rmSync(f, { force: true });
  });
  await page.goto(program.address);
  await expect(
    page.getByRole("heading", { name: "Veritabanı bulunamadı" }),
  ).toBeVisible();
}

test("a removed database shows its backups and a restore brings the data back", async ({
  page,
  program,
}) => {
  await page.goto(program.address);
  await expect(page).toHaveURL(`${program.origin}/pos`);
  await call(page, "pos_menu_create_item", {
    input: { name: "Yedekteki Çay", price: 15 },
  });

  const backup = await call<{ path: string }>(page, "pos_backup_now");

  await restartWithoutDatabase(page, program);
  await expect(
    page.getByText(program.dataDir, { exact: false }).first(),
  ).toBeVisible();
  const row = page.locator("ul.backups li");
  await expect(row).toHaveCount(1);
  await expect(row).toContainText(backup.path);
  await row.getByRole("button", { name: "Bu yedeği geri yükle" }).click();

  await expect(page).toHaveURL(`${program.origin}/pos`);
  expect(await call(page, "pos_missing_database")).toBeNull();
  const menu = await call<{ items: { name: string }[] }>(page, "pos_get_menu");
  expect(JSON.stringify(menu)).toContain("Yedekteki Çay");
});

test("starting on an empty database asks for a confirmation first", async ({
  page,
  program,
}) => {
  await restartWithoutDatabase(page, program);
  await page.getByRole("button", { name: "Boş veritabanıyla başla" }).click();
  const dialog = page.getByRole("dialog");
  await expect(dialog).toContainText("Emin misiniz?");
  await dialog.getByRole("button", { name: "Vazgeç" }).click();
  await expect(
    page.getByRole("heading", { name: "Veritabanı bulunamadı" }),
  ).toBeVisible();
  await page.getByRole("button", { name: "Boş veritabanıyla başla" }).click();
  await page.getByRole("button", { name: "Evet, boş başla" }).click();
  await expect(page).toHaveURL(`${program.origin}/pos`);
  expect(await call(page, "pos_missing_database")).toBeNull();
});
