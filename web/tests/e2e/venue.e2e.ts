import { test, expect, call } from "./fixtures";
import { fakePrinter, keep, kitchenMenu } from "./helpers";

// A fresh device paired through the local cloud stand-in: the venue's name and address typed into the wizard's
// summary head the printed receipt, name the device on the rail and show in the settings.
test.use({ cloud: true, own: "venue" });

test("the venue set in the wizard heads the printed receipt and names the device", async ({
  page,
  program,
}, info) => {
  test.setTimeout(90_000);
  const printer = await fakePrinter();
  try {
    await page.setViewportSize({ width: 1366, height: 768 });
    await page.goto(program.address);
    await expect(page).toHaveURL(`${program.origin}/onboarding`);
    const where = page.locator(".where");
    await page
      .getByRole("button", { name: "Tavolin Bağlan ile Bağlan" })
      .click();
    await expect(where).toHaveText("İlk kurulum · Adım 2/5 — Yazıcı", {
      timeout: 15_000,
    });
    // The printer step has a test of its own; here the fake printer is set by command and the step skipped.
    const config = await call<Record<string, unknown>>(page, "get_config");
    await call(page, "save_config", {
      newConfig: {
        ...config,
        printers: [
          {
            label: "Kasa",
            target: "kitchen",
            is_default: true,
            config: {
              type: "network",
              address: "127.0.0.1",
              port: printer.port(),
            },
          },
        ],
      },
    });
    await page.getByRole("button", { name: "Atla" }).click();
    await expect(where).toHaveText("İlk kurulum · Adım 3/5 — Mod");
    await page.getByRole("button", { name: "Atla" }).click();
    await expect(where).toHaveText("İlk kurulum · Adım 4/5 — Personel");
    await page.getByRole("button", { name: "Atla" }).click();
    await expect(where).toHaveText("İlk kurulum · Adım 5/5 — Özet");

    await page.getByLabel("İşletme adı").fill("  Karakol Burger ");
    await page.getByLabel("İşletme adresi").fill("Moda Cad. No: 12, Kadikoy");
    await keep(page, info, "ozet-isletme");
    await page.getByRole("button", { name: "Başla" }).click();
    await expect(page).not.toHaveURL(/onboarding/);
    expect(await call(page, "pos_get_venue")).toEqual({
      restaurant_name: "Karakol Burger",
      restaurant_address: "Moda Cad. No: 12, Kadikoy",
    });
    await expect(page.locator("nav.rail img.mark")).toHaveAttribute(
      "title",
      "Tavolin Vodadez · Karakol Burger",
    );

    // A counter sale: its receipt opens with the venue's name in capitals and its address.
    const settings = await call<Record<string, unknown>>(
      page,
      "pos_get_settings",
    );
    await call(page, "pos_set_settings", {
      input: { ...settings, pos_mode: "tezgah", order_confirm_sound: false },
    });
    await kitchenMenu(page, "Sıcaklar", [["Tost", 60]]);
    await call(page, "pos_day_open", { openingFloat: 0 });
    await page.goto(`${program.origin}/pos`);
    const cart = page.getByRole("complementary", { name: "Sepet" });
    await expect(cart).toBeVisible();
    await page.getByRole("button", { name: /^Tost/ }).first().click();
    await page.keyboard.press("F2");
    const dialog = page.getByRole("dialog", { name: "Fişi Bas" });
    await expect(dialog).toBeVisible();
    const before = printer.text().length;
    await dialog.getByRole("button", { name: "FİŞ BAS & SIRAYA AL" }).click();
    await expect
      .poll(() => printer.text().slice(before), { timeout: 15_000 })
      .toMatch(
        /KARAKOL BURGER[\s\S]*Moda Cad\. No: 12, Kadikoy[\s\S]*SIPARIS FISI/,
      );

    // The settings' general tab shows what the wizard stored, and a change there reaches the rail.
    await page.goto(`${program.origin}/pos/ayarlar`);
    await expect(page.getByLabel("İşletme adı")).toHaveValue("Karakol Burger");
    await expect(page.getByLabel("İşletme adresi")).toHaveValue(
      "Moda Cad. No: 12, Kadikoy",
    );
    await page.getByLabel("İşletme adı").fill("Karakol Cafe");
    await page
      .getByRole("button", { name: "Kaydet", exact: true })
      .first()
      .click();
    await expect(page.getByText("Ayar kaydedildi")).toBeVisible();
    await expect(page.locator("nav.rail img.mark")).toHaveAttribute(
      "title",
      "Tavolin Vodadez · Karakol Cafe",
    );
    await keep(page, info, "ayarlar-isletme");
  } finally {
    await printer.close();
  }
});
