import type { Page } from "@playwright/test";
import { test, expect, call, type Program } from "./fixtures";
import {
  fakePrinter,
  kitchenMenu,
  smallControls,
  atBothSizes,
} from "./helpers";

// The counter sale at /pos on a counter-service device: the day gate, the basket and its local copy, the checkout
// with its payment methods, the ticket at a network printer on 127.0.0.1, a refused printer, parked baskets, the
// leave guard and, last (it turns the PIN lock on), a discount above the cashier's limit.
test.use({ paired: true, own: "counter" });
test.describe.configure({ mode: "serial" });

type Printer = Awaited<ReturnType<typeof fakePrinter>>;
let printer: Printer;

test.beforeAll(async () => {
  printer = await fakePrinter();
});
test.afterAll(async () => {
  await printer.close();
});

/** Counter service with a kitchen printer on the fake printer and a small menu; no day opened. */
async function counterService(page: Page, program: Program) {
  await page.goto(program.address);
  await expect(page).not.toHaveURL(/onboarding/);
  const settings = await call<Record<string, unknown>>(
    page,
    "pos_get_settings",
  );
  await call(page, "pos_set_settings", {
    input: { ...settings, pos_mode: "tezgah", order_confirm_sound: false },
  });
  const config = await call<Record<string, unknown>>(page, "get_config");
  await call(page, "save_config", {
    newConfig: {
      ...config,
      printers: [
        {
          label: "Mutfak",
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
  await kitchenMenu(page, "Sıcaklar", [
    ["Çay", 15],
    ["Tost", 60],
  ]);
}

const cart = (page: Page) => page.getByRole("complementary", { name: "Sepet" });
const tile = (page: Page, name: string) =>
  page.getByRole("button", { name: new RegExp(`^${name}`) }).first();
const checkout = (page: Page) => page.getByRole("dialog", { name: "Fişi Bas" });

/** A page of its own gets the session first, then the sale view. */
async function openPos(page: Page, program: Program) {
  await page.setViewportSize({ width: 1366, height: 768 });
  await page.goto(program.address);
  await expect(page).not.toHaveURL(/onboarding/);
  await page.goto(`${program.origin}/pos`);
  await expect(cart(page)).toBeVisible();
}

async function queueCount(page: Page): Promise<number> {
  const list = await call<unknown[]>(page, "pos_list_queue", {});
  return list.length;
}

test("a closed day is opened, and the basket merges, survives a reload and undoes a removal", async ({
  page,
  program,
}, info) => {
  test.setTimeout(90_000);
  await page.setViewportSize({ width: 1366, height: 768 });
  await counterService(page, program);
  await page.goto(`${program.origin}/pos`);
  await expect(page.getByRole("heading", { name: "Gün Kapalı" })).toBeVisible();
  const opening = page.getByLabel("Açılış Kasası (TL)");
  const open = page.getByRole("button", { name: "GÜNÜ AÇ" });
  await expect(open).toBeDisabled();
  await opening.fill("500");
  await atBothSizes(page, info, "1-gun-kapali");
  await open.click();
  await expect(
    page.getByText("Gün açıldı — satış başlayabilir."),
  ).toBeVisible();
  const day = await call<{ opening_float: number } | null>(
    page,
    "pos_day_current",
  );
  expect(day).not.toBeNull();

  await tile(page, "Çay").click();
  await tile(page, "Çay").click();
  await expect(cart(page).getByText("2 adet")).toBeVisible();
  await expect(cart(page).getByRole("button", { name: "Kaldır" })).toHaveCount(
    1,
  );
  await page.reload();
  await expect(cart(page).getByText("2 adet")).toBeVisible();
  await expect(cart(page).getByRole("button", { name: "Kaldır" })).toHaveCount(
    1,
  );

  await cart(page).getByRole("button", { name: "Kaldır" }).click();
  await expect(cart(page).getByText("Sepet boş")).toBeVisible();
  await cart(page).getByRole("button", { name: "GERİ AL" }).click();
  await expect(cart(page).getByText("2 adet")).toBeVisible();
  await atBothSizes(page, info, "2-satis");
  expect(await smallControls(page)).toEqual([]);
});

test("F2 opens the checkout, cash shows its change, and the sale prints its ticket", async ({
  page,
  program,
}, info) => {
  test.setTimeout(90_000);
  await openPos(page, program);
  await tile(page, "Çay").click();
  await tile(page, "Çay").click();

  // The shortcuts: "/" searches, "?" shows the help, Escape leaves a field.
  const search = page.getByRole("searchbox", { name: "Ürün ara" });
  await page.keyboard.press("/");
  await expect(search).toBeFocused();
  await page.keyboard.press("Escape");
  await expect(search).not.toBeFocused();
  await page.keyboard.press("?");
  await expect(
    page.getByRole("region", { name: "Klavye Kısayolları" }),
  ).toBeVisible();
  await page.keyboard.press("?");
  await expect(
    page.getByRole("region", { name: "Klavye Kısayolları" }),
  ).toHaveCount(0);

  // A slash typed into the cart's name field stays a slash, and the checkout starts from that name and chip.
  const name = cart(page).getByRole("textbox", {
    name: "Müşteri adı (isteğe bağlı)",
  });
  await name.pressSequentially("A/B");
  await expect(name).toHaveValue("A/B");
  await expect(search).not.toBeFocused();
  await cart(page).getByRole("button", { name: "Kart", exact: true }).click();
  await page.keyboard.press("F2");
  const dialog = checkout(page);
  await expect(dialog).toBeVisible();
  await expect(dialog.getByLabel(/Müşteri Adı/)).toHaveValue("A/B");
  await expect(
    dialog.getByRole("button", { name: "Kart", exact: true }),
  ).toHaveAttribute("aria-pressed", "true");
  await dialog.getByLabel(/Müşteri Adı/).fill("");

  for (const method of [
    "Kart",
    "Yemek Kartı",
    "Parçalı",
    "Cari (Veresiye)",
    "Nakit",
  ]) {
    await dialog.getByRole("button", { name: method, exact: true }).click();
    await atBothSizes(
      page,
      info,
      `3-odeme-${method.split(" ")[0].toLowerCase()}`,
    );
  }
  await dialog.getByRole("button", { name: "Tam (30,00 ₺)" }).click();
  await dialog.getByRole("button", { name: "+50" }).click();
  await expect(dialog.getByText("Para Üstü")).toBeVisible();
  expect(await smallControls(page)).toEqual([]);
  await expect(dialog.getByText("50,00 ₺", { exact: true })).toBeVisible();
  await atBothSizes(page, info, "4-para-ustu");

  const before = printer.text().length;
  await dialog.getByRole("button", { name: "FİŞ BAS & SIRAYA AL" }).click();
  await expect(
    page.getByText("Sıra No: 1 — fiş basıldı, sıraya alındı."),
  ).toBeVisible();
  await expect(dialog).toHaveCount(0);
  await expect(cart(page).getByText("Sepet boş")).toBeVisible();
  // The sold basket cannot come back to be rung up twice.
  await expect(cart(page).getByRole("button", { name: "GERİ AL" })).toHaveCount(
    0,
  );
  await expect
    .poll(() => printer.text().length, { timeout: 15_000 })
    .toBeGreaterThan(before);
  await expect
    .poll(() => printer.text().slice(before), { timeout: 15_000 })
    .toMatch(/SIPARIS FISI[\s\S]*2x [^\n]*ay[\s\S]*TOPLAM +30,00 TL/);
  expect(await queueCount(page)).toBe(1);
});

test("a refused printer leaves the sticky saved-not-printed text, an empty basket and one order", async ({
  page,
  program,
  health,
}) => {
  test.setTimeout(90_000);
  health.allow(/fiş basılamadı|yazıcı/i);
  await openPos(page, program);
  await tile(page, "Tost").click();
  await printer.close();
  try {
    await cart(page)
      .getByRole("button", { name: /FİŞ BAS & SIRAYA AL/ })
      .click();
    const dialog = checkout(page);
    await dialog.getByRole("button", { name: "FİŞ BAS & SIRAYA AL" }).click();
    const sticky = page.getByText(
      /Sipariş kaydedildi ancak fiş basılamadı\. Siparişi TEKRAR GÖNDERMEYİN/,
    );
    await expect(sticky).toBeVisible({ timeout: 30_000 });
    await expect(cart(page).getByText("Sepet boş")).toBeVisible();
    expect(await queueCount(page)).toBe(2);
    // Sticky: still there long after an ordinary error notice would have gone.
    await page.waitForTimeout(11_000);
    await expect(sticky).toBeVisible();
  } finally {
    await printer.reopen();
  }
});

test("a basket is parked and resumed", async ({ page, program }) => {
  test.setTimeout(60_000);
  await openPos(page, program);
  await tile(page, "Tost").click();
  await cart(page).getByRole("button", { name: "Beklet" }).click();
  await expect(page.getByText("Sepet bekletmeye alındı.")).toBeVisible();
  await expect(cart(page).getByText("Sepet boş")).toBeVisible();
  await cart(page)
    .getByRole("button", { name: /Bekleyen 1/ })
    .click();
  const parked = page.getByRole("dialog", { name: "Bekleyen Sepetler" });
  await parked.getByRole("button", { name: "Geri Çağır" }).click();
  await expect(parked).toHaveCount(0);
  await expect(cart(page).getByText("1 adet")).toBeVisible();
  await expect(cart(page).getByText("Tost")).toBeVisible();
});

test("leaving with lines of 3 and 1 asks about 4 kalem", async ({
  page,
  program,
}) => {
  test.setTimeout(60_000);
  await openPos(page, program);
  await tile(page, "Tost").click();
  for (let i = 0; i < 3; i++) await tile(page, "Çay").click();
  await expect(cart(page).getByText("4 adet")).toBeVisible();
  await page.getByRole("link", { name: "Sıra" }).first().click();
  const ask = page.getByRole("dialog", { name: "Gönderilmemiş Kalemler" });
  await expect(ask).toContainText(
    "Sepette fiş basılmamış 4 kalem var. Çıkarsanız bu kalemler sepetten silinir.",
  );
  await ask.getByRole("button", { name: "Kal", exact: true }).click();
  await expect(page).toHaveURL(`${program.origin}/pos`);
  await page.getByRole("link", { name: "Sıra" }).first().click();
  await ask.getByRole("button", { name: "Çık (kalemleri sil)" }).click();
  await expect(page).toHaveURL(`${program.origin}/pos/sira`);
  await page.goto(`${program.origin}/pos`);
  await expect(cart(page).getByText("Sepet boş")).toBeVisible();
});

test("a card sale of two businesses is taken on each business's terminal before it prints", async ({
  page,
  program,
}, info) => {
  test.setTimeout(90_000);
  await page.goto(program.address);
  const second = await call<{ id: number; name: string }>(
    page,
    "pos_business_create",
    {
      name: "Tatlıcı",
      shortCode: "TT",
      color: "#be185d",
    },
  );
  await kitchenMenu(page, "Tatlılar", [["Sütlaç", 40]], {
    sortOrder: 2,
    businessId: second.id,
  });
  await openPos(page, program);
  await tile(page, "Çay").click();
  await tile(page, "Sütlaç").click();
  await page.keyboard.press("F2");
  const dialog = checkout(page);
  await dialog.getByRole("button", { name: "Kart", exact: true }).click();
  await dialog.getByRole("button", { name: "KART ÇEKİMİNE GEÇ" }).click();

  const charge = page.getByRole("dialog", {
    name: "Kart Ödemesi — İşletme Başına Çekim",
  });
  await expect(charge.getByText("0 / 2 çekim tamam")).toBeVisible();
  await expect(charge.getByText("Toplam 55,00 ₺")).toBeVisible();
  await atBothSizes(page, info, "6-kart-cekimi");
  await charge.getByRole("button", { name: /^Çektim \(/ }).click();
  await expect(charge.getByText("1 / 2 çekim tamam")).toBeVisible();
  await expect(
    charge.getByRole("button", { name: "Çektim (Tatlıcı)" }),
  ).toBeVisible();
  // "Sonra" hides the dialog; the footer's link shows it again.
  await charge.getByRole("button", { name: "Sonra" }).click();
  await expect(charge).toHaveCount(0);
  await expect(
    dialog.getByRole("button", { name: "POS ÇEKİMLERİNİ TAMAMLA" }),
  ).toBeVisible();
  await dialog
    .getByRole("button", {
      name: /1 işletmenin POS çekimi onaylanmadı.*\(Göster\)/,
    })
    .click();
  await charge.getByRole("button", { name: "Çektim (Tatlıcı)" }).click();
  await expect(
    page.getByText(/Sıra No: \d+ — fiş basıldı, sıraya alındı\./),
  ).toBeVisible();
  await expect(charge).toHaveCount(0);
  await expect(dialog).toHaveCount(0);
  expect(
    await call(page, "pos_payment_intent_active", {
      scope: "counter",
      sessionLocalId: null,
    }),
  ).toBeNull();
});

test("a discount above the cashier's limit asks for the manager's PIN; the retry sends it with the same request id", async ({
  page,
  program,
}, info) => {
  test.setTimeout(90_000);
  await openPos(page, program);
  const manager = await call<{ id: number }>(page, "pos_staff_create", {
    name: "Deniz Yönetici",
    pin: "2468",
    role: "yonetici",
  });
  await call(page, "pos_staff_login", { staffId: manager.id, pin: "2468" });
  const cashier = await call<{ id: number }>(page, "pos_staff_create", {
    name: "Ece Kasiyer",
    pin: "1357",
    role: "kasiyer",
  });
  await call(page, "pos_staff_set_limits", {
    id: cashier.id,
    compLimitCents: null,
    discountMaxPct: 10,
  });
  await call(page, "pos_staff_login", { staffId: cashier.id, pin: "1357" });
  await page.reload();

  const sent: Record<string, unknown>[] = [];
  page.on("request", (r) => {
    if (r.url().endsWith("/ipc/invoke/pos_create_order_counter"))
      sent.push(JSON.parse(r.postData() ?? "{}").input);
  });
  await tile(page, "Tost").click();
  await page.keyboard.press("F2");
  const dialog = checkout(page);
  await dialog.getByRole("button", { name: "Yüzde" }).click();
  await dialog.getByRole("textbox", { name: "İndirim değeri" }).fill("50");
  await expect(dialog.getByText("Ödenecek: 30,00 ₺")).toBeVisible();
  await dialog.getByRole("button", { name: "FİŞ BAS & SIRAYA AL" }).click();
  await expect(page.getByText(/Sipariş oluşturulamadı:/)).toBeVisible();
  const pin = dialog.getByPlaceholder("Yönetici PIN");
  await expect(pin).toBeVisible();
  await pin.fill("2468");
  await atBothSizes(page, info, "5-yonetici-pin");
  // Enter in the checkout form sends the sale as the button does.
  await pin.press("Enter");
  await expect(
    page.getByText(/Sıra No: \d+ — fiş basıldı, sıraya alındı\./),
  ).toBeVisible();
  expect(sent).toHaveLength(2);
  expect(sent[0].approver_pin).toBeNull();
  expect(sent[1].approver_pin).toBe("2468");
  expect(sent[1].client_request_id).toBe(sent[0].client_request_id);
  expect(sent[1].discount_value).toBe(50);
});
