import { defineConfig } from "@playwright/test";

// A till's computer keeps the venue's time, and the screens send its local date as the business day: the browser
// and the tests' own dates (which the workers inherit) both run on the venue's clock.
process.env.TZ = "Europe/Istanbul";

// Debian's Chromium drives the tests; no browser is ever downloaded.
export default defineConfig({
  testDir: ".",
  testMatch: "**/*.e2e.ts",
  fullyParallel: false,
  workers: 1,
  forbidOnly: !!process.env.CI,
  retries: 0,
  timeout: 30_000,
  reporter: [["list"]],
  outputDir: "../../test-results",
  use: {
    browserName: "chromium",
    headless: true,
    launchOptions: {
      executablePath: "/usr/bin/chromium",
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--no-first-run",
      ],
    },
    trace: "off",
    timezoneId: "Europe/Istanbul",
  },
});
