import { test, expect } from "./fixtures";

// The program gives every start a new session (and maybe a new port): a tab left open on the old one says that
// the program was restarted and that its new address must be opened, not "something went wrong".
test.use({ paired: true, own: "restart" });

test("a tab open while the program restarts says so in Turkish", async ({
  page,
  program,
  health,
}) => {
  test.setTimeout(90_000);
  // The old tab's calls and loads are refused, meet the program shutting down (503) or find nobody; that is what
  // this test is about.
  health.allow(
    /401|503|Failed to fetch|Failed to load resource|ERR_CONNECTION_REFUSED|net::ERR|ipc: /,
  );
  await page.goto(program.address);
  await expect(page).not.toHaveURL(/onboarding/);
  const rail = page.getByRole("navigation", { name: "Ana menü" });
  await expect(rail.getByRole("link", { name: "Sıra" })).toBeVisible();
  await program.restart();

  // The next thing the old tab does, a poll or here a move to another screen, meets the restarted program (a
  // poll may have found it first and covered the rail already).
  await rail
    .getByRole("link", { name: "Sıra" })
    .evaluate((a: HTMLAnchorElement) => a.click());
  await expect(
    page.getByRole("heading", { name: "Program yeniden başlatıldı" }).first(),
  ).toBeVisible({ timeout: 30_000 });
  await expect(
    page.getByText(/Programın yeni adresini açın/).first(),
  ).toBeVisible();
  await expect(page.getByText("Bir şeyler ters gitti")).toHaveCount(0);
});
