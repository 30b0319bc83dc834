import { test, expect } from "./fixtures";
import { fakePrinter, keep, smallControls } from "./helpers";

// A fresh device paired through the local cloud stand-in, which approves every code at once.
test.use({ cloud: true });

test("the wizard sets up a fresh device and starts it in masa mode behind the lock", async ({
  page,
  program,
}, info) => {
  test.setTimeout(60_000);
  await page.goto(program.address);
  await expect(page).toHaveURL(`${program.origin}/onboarding`);
  const where = page.locator(".where");
  await expect(where).toHaveText("İlk kurulum · Adım 1/5 — Bağlan");
  await keep(page, info, "1-baglan");

  // Pairing: the code and its QR are shown until the first poll finds the approval.
  await page.getByLabel("Cihaz adı (opsiyonel)").fill("Kasa 1");
  await page.getByRole("button", { name: "Tavolin Bağlan ile Bağlan" }).click();
  await expect(page.getByText("Telefonunuzla okutun")).toBeVisible();
  await expect(page.locator("svg.qr rect").first()).toBeAttached();
  await keep(page, info, "1-baglan-kod");
  await expect(where).toHaveText("İlk kurulum · Adım 2/5 — Yazıcı", {
    timeout: 15_000,
  });

  // A network bar printer on a fake printer, marked default: each change is saved at once, so its tests work
  // before "Kaydet". Pairing may already have left entries.
  const printer = await fakePrinter();
  try {
    const rows = page.getByTestId("printer-row");
    await expect(
      page.getByRole("button", { name: "Yazıcı Ekle" }),
    ).toBeVisible();
    const before = await rows.count();
    await page.getByRole("button", { name: "Yazıcı Ekle" }).click();
    await page.getByLabel("Hedef").selectOption("bar");
    await page.getByLabel("Tip").selectOption("network");
    await page.getByLabel("IP / Host").fill("127.0.0.1");
    await page.getByLabel("Port").fill(String(printer.port()));
    await page.getByLabel("Bu yazıcıyı varsayılan yap").check();
    await page.getByRole("button", { name: "Ekle", exact: true }).click();
    await expect(rows).toHaveCount(before + 1);
    const added = rows.last();
    await expect(added).toContainText("Bar Yazıcısı");
    await expect(added).toContainText(`Network 127.0.0.1:${printer.port()}`);
    await expect(added).toContainText("Varsayılan");
    await expect(page.getByText("Varsayılan", { exact: true })).toHaveCount(1);
    await expect(page.getByText("Bar Yazıcısı eklendi")).toBeVisible();
    await expect(added.getByText("Test için önce Kaydet'e basın.")).toHaveCount(
      0,
    );
    await added.getByRole("button", { name: "Test Fişi Bas" }).click();
    await expect(page.getByText("Test fişi gönderildi")).toBeVisible();
    await expect
      .poll(() => printer.text().length, { timeout: 10_000 })
      .toBeGreaterThan(0);
    await keep(page, info, "2-yazici");
    expect(await smallControls(page), "printer step").toEqual([]);
  } finally {
    await printer.close();
  }
  await page.getByRole("button", { name: "Kaydet" }).click();
  await expect(where).toHaveText("İlk kurulum · Adım 3/5 — Mod");

  await page.getByRole("radio", { name: /Masa/ }).click();
  await expect(page.getByRole("radio", { name: /Masa/ })).toHaveAttribute(
    "aria-checked",
    "true",
  );
  await keep(page, info, "3-mod");
  await page.getByRole("button", { name: "Devam" }).click();
  await expect(where).toHaveText("İlk kurulum · Adım 4/5 — Personel");

  await page.getByLabel("Kasiyer adı").fill("Ayşe");
  await page.getByRole("button", { name: "PIN Belirle & Ekle" }).click();
  for (const d of "1357")
    await page.locator(".keypad .keys button", { hasText: d }).click();
  await keep(page, info, "4-personel");
  await page.getByRole("button", { name: "Kaydet", exact: true }).click();
  await expect(where).toHaveText("İlk kurulum · Adım 5/5 — Özet");

  const summary = page.locator(".summary li");
  await expect(summary).toHaveCount(4);
  await expect(summary.nth(0)).toContainText(
    "Tavolin Bağlan ile bağlandı — Hedef:",
  );
  // The summary names what prints: the bar printer is the default, so it comes first for the cashier target.
  await expect(summary.nth(1)).toContainText(
    /Bar Yazıcısı \(Network 127\.0\.0\.1:\d+\)/,
  );
  await expect(summary.nth(2)).toContainText("Masa (adisyon akışı)");
  await expect(summary.nth(3)).toContainText(
    "Ayşe (yönetici) eklendi — PIN modu aktif",
  );
  await keep(page, info, "5-ozet");

  expect(await smallControls(page), "summary").toEqual([]);

  // The manager added in step 4 locks the device: the lock screen first, the table map after the PIN.
  await page.getByRole("button", { name: "Başla" }).click();
  await expect(page.locator(".lock")).toBeVisible();
  await keep(page, info, "6-basla");
  for (const d of "1357") await page.keyboard.press(d);
  await expect(page.locator(".lock")).toHaveCount(0);
  await expect(page).toHaveURL(`${program.origin}/pos/masalar`);
  await expect(page.getByRole("link", { name: "Masalar" })).toBeVisible();

  // A press on the sync badge runs a pass against the stand-in: what setting up queued goes out. A press while the
  // program's own pass runs answers that pass's state at once (rows still waiting), so it is pressed again then.
  const badge = page.locator('button.badge[title^="Son senkron"]');
  await expect(async () => {
    await badge.click();
    await expect(page.getByText("Senkronizasyon tamamlandı")).toBeVisible({
      timeout: 3_000,
    });
  }).toPass({ timeout: 30_000 });
  await expect(badge).toContainText("Senkron");
  await expect(badge).not.toContainText("bekliyor");
  await keep(page, info, "7-senkron");
});
