import { test, expect, call } from "./fixtures";
import { fakePrinter, keep, openTable, prepare, type Bill } from "./helpers";

// Voiding whole orders from the bill screen's dialog: first with no cashiers (no PIN mode), then with a cashier
// logged in, a void threshold of 100,00 and an order above it, which a manager's PIN approves.
test.use({ paired: true, own: "void" });
test.describe.configure({ mode: "serial" });

test("one of two orders is voided and the bill shows its new total", async ({
  page,
  program,
}, info) => {
  test.setTimeout(90_000);
  await page.setViewportSize({ width: 1366, height: 768 });
  const printer = await fakePrinter();
  try {
    await prepare(page, program, printer.port(), [
      ["Adana Kebap", 240],
      ["Ayran", 40],
    ]);
    const { sessionId } = await openTable(page, program, "5", "2");
    const cart = page.getByRole("complementary", { name: "Yeni Sipariş" });
    const orders = page.getByTestId("bill-order");
    for (const [product, n] of [
      ["Adana Kebap", 1],
      ["Ayran", 2],
    ] as const) {
      await page.getByRole("button", { name: new RegExp(product) }).click();
      await cart.getByRole("button", { name: /Mutfağa Gönder/ }).click();
      await expect(orders).toHaveCount(n);
    }
    await expect(page.getByText("280,00").first()).toBeVisible();

    await orders
      .nth(1)
      .getByRole("button", { name: "Siparişi iptal et" })
      .click();
    const dialog = page.getByRole("dialog", { name: "Siparişi İptal Et" });
    await dialog.getByLabel("Gerekçe").selectOption("yanlis_giris");
    await keep(page, info, "1-iptal-penceresi");
    await dialog.getByRole("button", { name: "Evet, İptal Et" }).click();
    await expect(page.getByText("Sipariş iptal edildi")).toBeVisible();
    await expect(dialog).toHaveCount(0);
    await expect(orders.nth(1)).toContainText("İptal");
    await expect(page.getByText("240,00").first()).toBeVisible();
    await keep(page, info, "2-iptal-edildi");

    const stored = await call<Bill & { total: number }>(
      page,
      "pos_get_session",
      { sessionId },
    );
    expect(stored.total).toBe(240);
  } finally {
    await printer.close();
  }
});

test("above the threshold a cashier's void asks for a manager's PIN, which completes it", async ({
  page,
  program,
}, info) => {
  test.setTimeout(90_000);
  await page.setViewportSize({ width: 1366, height: 768 });
  const printer = await fakePrinter();
  try {
    // The products are there from the first test; only the printer is this test's.
    await prepare(page, program, printer.port(), []);
    const settings = await call<Record<string, unknown>>(
      page,
      "pos_get_settings",
    );
    await call(page, "pos_set_settings", {
      input: { ...settings, void_alert_threshold: 100 },
    });
    const manager = await call<{ id: number }>(page, "pos_staff_create", {
      name: "Deniz Yönetici",
      pin: "2468",
      role: "yonetici",
    });
    // The first member turns the PIN lock on: the manager logs in to add the cashier, who then takes over.
    await call(page, "pos_staff_login", { staffId: manager.id, pin: "2468" });
    const cashier = await call<{ id: number }>(page, "pos_staff_create", {
      name: "Ece Kasiyer",
      pin: "1357",
      role: "kasiyer",
    });
    await call(page, "pos_staff_login", { staffId: cashier.id, pin: "1357" });

    const { sessionId } = await openTable(page, program, "6", "2");
    const cart = page.getByRole("complementary", { name: "Yeni Sipariş" });
    const orders = page.getByTestId("bill-order");
    await page.getByRole("button", { name: /Adana Kebap/ }).click();
    await cart.getByRole("button", { name: /Mutfağa Gönder/ }).click();
    await expect(orders).toHaveCount(1);

    const voids: Record<string, unknown>[] = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/ipc/invoke/pos_void_order"))
        voids.push(JSON.parse(r.postData() ?? "{}"));
    });
    await orders
      .first()
      .getByRole("button", { name: "Siparişi iptal et" })
      .click();
    const dialog = page.getByRole("dialog", { name: "Siparişi İptal Et" });
    await dialog.getByLabel("Gerekçe").selectOption("musteri_vazgecti");
    await dialog.getByRole("button", { name: "Evet, İptal Et" }).click();
    const pin = dialog.getByLabel("Yönetici PIN");
    await expect(pin).toBeVisible();
    await expect(page.getByText(/İptal edilemedi/)).toBeVisible();
    await pin.fill("2468");
    await keep(page, info, "3-yonetici-pin");
    await dialog.getByRole("button", { name: "Evet, İptal Et" }).click();
    await expect(page.getByText("Sipariş iptal edildi")).toBeVisible();
    await expect(dialog).toHaveCount(0);
    await expect(orders.first()).toContainText("İptal");
    await keep(page, info, "4-onayla-iptal");
    // The first call went without a PIN; the retry carries the manager's.
    expect(voids.map((v) => v.approverPin)).toEqual([null, "2468"]);

    const stored = await call<Bill & { total: number }>(
      page,
      "pos_get_session",
      { sessionId },
    );
    expect(stored.total).toBe(0);
  } finally {
    await printer.close();
  }
});
