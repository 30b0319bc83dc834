import { test, expect } from "./fixtures";

test.describe("a fresh device", () => {
  test("is sent from the start page to the set-up wizard", async ({
    page,
    program,
  }) => {
    await page.goto(program.address);
    await expect(page).toHaveURL(`${program.origin}/onboarding`);
    await expect(page.locator("nav.rail")).toHaveCount(0);
  });

  test("is sent to the wizard from a deep link too", async ({
    page,
    program,
  }) => {
    await page.goto(program.address);
    await page.goto(`${program.origin}/pos/rapor`);
    await expect(page).toHaveURL(`${program.origin}/onboarding`);
  });

  test("closes the boot splash once the wizard is shown", async ({
    page,
    program,
  }) => {
    await page.goto(program.address);
    await expect(page).toHaveURL(/\/onboarding$/);
    await expect(page.locator("#tv-boot-splash")).not.toBeAttached();
  });
});
