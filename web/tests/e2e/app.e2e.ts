import { test, expect } from "./fixtures";

const policyDirectives = [
  "default-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "object-src 'none'",
  "base-uri 'self'",
  "frame-src 'none'",
  "form-action 'self'",
];

function expectPolicy(header: string | undefined) {
  expect(header).toBeTruthy();
  for (const d of policyDirectives) expect(header).toContain(d);
  expect(header).toMatch(/script-src 'self'( 'sha256-[A-Za-z0-9+/]+=*')+/);
  expect(header).not.toContain("nonce");
}

test.describe("the embedded user interface", () => {
  test("opens from the printed address with the policy and no failed load", async ({
    page,
    program,
  }) => {
    const failed: string[] = [];
    page.on("response", (r) => {
      if (r.status() >= 400) failed.push(`${r.status()} ${r.url()}`);
    });
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(e.message));

    const response = await page.goto(program.address);
    expect(response?.status()).toBe(200);
    expect(new URL(page.url()).pathname).toBe("/");
    expectPolicy(response?.headers()["content-security-policy"]);
    await page.waitForLoadState("networkidle");
    expect(failed).toEqual([]);
    expect(errors).toEqual([]);
  });

  test("a deep link survives a reload", async ({ page, program }) => {
    await page.goto(program.address);
    // A reload asks the server for the same address again; a fresh device's page moves on to the wizard a
    // moment after each load, so the second load names the address rather than reloading whatever is shown.
    const deepLink = `${program.origin}/pos/masalar`;
    for (const load of [() => page.goto(deepLink), () => page.goto(deepLink)]) {
      const response = await load();
      expect(response?.status()).toBe(200);
      expect(response?.headers()["content-type"]).toContain("text/html");
      expectPolicy(response?.headers()["content-security-policy"]);
      expect(new URL(response!.url()).pathname).toBe("/pos/masalar");
    }
  });

  test("a missing code file is not found, not the start page", async ({
    page,
    program,
  }) => {
    await page.goto(program.address);
    const response = await page.request.get(
      `${program.origin}/_app/immutable/chunks/missing.js`,
    );
    expect(response.status()).toBe(404);
  });

  test("the boot splash, an inline script, leaves on tv:app-ready", async ({
    page,
    program,
  }) => {
    // The start-up announces itself once has_config answers; held back, only this test's event hides the splash.
    await page.route("**/ipc/invoke/has_config", async (route) => {
      await new Promise((done) => setTimeout(done, 3000));
      await route.continue().catch(() => {});
    });
    await page.goto(program.address);
    const splash = page.locator("#tv-boot-splash");
    await expect(splash).toBeAttached();
    await page.evaluate(() => window.dispatchEvent(new Event("tv:app-ready")));
    await expect(splash).toHaveClass(/tv-boot-splash--out/);
    await expect(splash).not.toBeAttached();
  });

  test("the splash page shows its brand mark", async ({ page, program }) => {
    await page.goto(program.address);
    const response = await page.goto(`${program.origin}/splashscreen.html`);
    expect(response?.status()).toBe(200);
    const mark = page.locator("img.mark");
    await expect(mark).toBeVisible();
    expect(
      await mark.evaluate(
        (img: HTMLImageElement) => img.complete && img.naturalWidth > 0,
      ),
    ).toBe(true);
  });
});
