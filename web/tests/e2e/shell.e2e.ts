import type { Page, Route } from "@playwright/test";
import { test, expect, type Program } from "./fixtures";

// Answers one command in place of the program, for the commands the program does not serve yet.
async function answer(page: Page, command: string, ok: unknown) {
  await page.route(`**/ipc/invoke/${command}`, (route: Route) =>
    route.fulfill({
      status: 200,
      contentType: "application/json",
      body: JSON.stringify({ ok }),
    }),
  );
}

async function invoke(page: Page, program: Program, name: string, args = {}) {
  const response = await page.request.post(
    `${program.origin}/ipc/invoke/${name}`,
    {
      data: args,
      headers: { Origin: program.origin },
    },
  );
  return (await response.json()) as { ok?: unknown; err?: string };
}

// Every test of this file runs on one paired device; the lock test comes last, since it adds a cashier.
test.use({ paired: true });

const railLabels = (page: Page) =>
  page.locator("nav.rail a.item span:not(.count)").allInnerTexts();

test.describe("a paired device", () => {
  test("starts on the counter screen with the rail of counter mode", async ({
    page,
    program,
  }) => {
    await page.goto(program.address);
    await expect(page).toHaveURL(`${program.origin}/pos`);
    // No day is open on a fresh device: the counter screen asks for one first.
    await expect(page.locator("h1")).toHaveText("Gün Kapalı");
    // Without settings and capabilities from the program yet, the defaults hold: counter mode, all allowed.
    await expect
      .poll(() => railLabels(page))
      .toEqual([
        "Yeni Sipariş",
        "Ürünler",
        "Stok",
        "Personel",
        "Bedelsiz",
        "Cari",
        "Gider",
        "Sıra",
        "Gün",
        "Rapor",
        "Ayarlar",
      ]);
    await expect(page.locator('nav.rail a[aria-current="page"]')).toHaveText(
      "Yeni Sipariş",
    );
  });

  test("shows the rail that the table mode and the capabilities allow", async ({
    page,
    program,
  }) => {
    await answer(page, "pos_get_settings", {
      pos_mode: "masa",
      idle_lock_minutes: 0,
      notify_enabled: false,
    });
    await answer(page, "pos_get_capabilities", {
      cap_reports: false,
      cap_stock: false,
      cap_menu_edit: true,
      cap_discount: true,
      cap_void: true,
    });
    await page.goto(program.address);
    await expect(page).toHaveURL(`${program.origin}/pos/masalar`);
    await expect
      .poll(() => railLabels(page))
      .toEqual([
        "Masalar",
        "Mutfak",
        "Ürünler",
        "Personel",
        "Bedelsiz",
        "Cari",
        "Sıra",
        "Ayarlar",
      ]);
    await page.locator("nav.rail a", { hasText: "Cari" }).click();
    await expect(page).toHaveURL(`${program.origin}/pos/cari`);
    await expect(page.locator("h1")).toHaveText("Cari");
  });

  // The settings screen of a paired device (an unpaired one is sent to the wizard).
  test("calls updater_active through the command layer and sees true", async ({
    page,
    program,
  }) => {
    await page.goto(program.address);
    await page.goto(`${program.origin}/pos/ayarlar`);
    const asked = page.waitForResponse("**/ipc/invoke/updater_active");
    await page.getByRole("tab", { name: "Güncellemeler" }).click();
    expect(await (await asked).json()).toEqual({ ok: true });
    // Not store-managed: the check is offered.
    await expect(
      page.getByRole("button", { name: "Güncelleme Kontrol Et" }),
    ).toBeVisible();
  });

  test("shows the error page for a missing screen", async ({
    page,
    program,
    health,
  }) => {
    // The router writes the missing route to the console, as every unhandled error of a page.
    health.allow(/Not found: \/pos\/yok\/boyle-bir-ekran/);
    await page.goto(program.address);
    await page.goto(`${program.origin}/pos/yok/boyle-bir-ekran`);
    await expect(page.getByText("Sayfa bulunamadı")).toBeVisible();
    await page.getByText("Ana ekrana dön").click();
    await expect(page).toHaveURL(`${program.origin}/pos`);
  });

  test("locks for a PIN: a wrong PIN is refused, the right one opens the home screen", async ({
    page,
    program,
  }) => {
    await page.goto(program.address);
    const probe = await invoke(page, program, "pos_pin_required");
    test.skip(
      probe.err === "Komut bulunamadı: pos_pin_required",
      "the program does not serve the staff commands yet",
    );
    const created = await invoke(page, program, "pos_staff_create", {
      name: "Deniz Yönetici",
      pin: "2468",
      role: "yonetici",
    });
    expect(created.err).toBeUndefined();

    await page.goto(`${program.origin}/`);
    await expect(
      page.getByText("Deniz Yönetici — PIN'inizi girin"),
    ).toBeVisible();
    for (const d of "1357")
      await page.locator(".lock .pad button", { hasText: d }).click();
    await expect(page.getByText("PIN hatalı", { exact: true })).toBeVisible();
    await expect(page.locator(".lock")).toBeVisible();

    for (const d of "2468") await page.keyboard.press(d);
    await expect(page.locator(".lock")).toHaveCount(0);
    await expect(page.getByText("Giriş yapıldı")).toBeVisible();
    await expect(page).toHaveURL(`${program.origin}/pos`);
    // No day is open on a fresh device: the counter screen asks for one first.
    await expect(page.locator("h1")).toHaveText("Gün Kapalı");
  });
});
