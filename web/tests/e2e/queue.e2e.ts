import type { Page } from "@playwright/test";
import { execFileSync } from "node:child_process";
import { test, expect, call, type Program } from "./fixtures";
import {
  databaseOf,
  fakePrinter,
  prepare,
  smallControls,
  atBothSizes,
  sentCommands,
} from "./helpers";

// The queue screen at /pos/sira against the real program: counter sales made through the sale command, the ticket
// at a network printer on 127.0.0.1, and the program's own database for an order that has waited long.
test.use({ paired: true, own: "queue" });
test.describe.configure({ mode: "serial" });

type Printer = Awaited<ReturnType<typeof fakePrinter>>;
let printer: Printer;

test.beforeAll(async () => {
  printer = await fakePrinter();
});
test.afterAll(async () => {
  await printer.close();
});

async function setSettings(page: Page, changes: Record<string, unknown>) {
  const settings = await call<Record<string, unknown>>(
    page,
    "pos_get_settings",
  );
  await call(page, "pos_set_settings", { input: { ...settings, ...changes } });
}

/** An open day, the tables, a small menu and the ticket printer as the default one, in counter service. */
async function counterQueue(page: Page, program: Program) {
  await prepare(page, program, printer.port(), [["Tost", 60]]);
  const config = await call<Record<string, unknown>>(page, "get_config");
  const printers = config.printers as Record<string, unknown>[];
  await call(page, "save_config", {
    newConfig: {
      ...config,
      printers: printers.map((p) => ({ ...p, is_default: true })),
    },
  });
  await setSettings(page, {
    pos_mode: "tezgah",
    order_confirm_sound: false,
    notify_enabled: false,
    counter_pay_mode: "immediate",
  });
}

/** A counter sale of one toast; answers the order's id and queue number. */
async function sell(page: Page, customer: string, method = "nakit") {
  return call<{ local_id: number; queue_no: number }>(
    page,
    "pos_create_order_counter",
    {
      input: {
        customer_name: customer,
        payment_method: method,
        cash_amount: null,
        card_amount: null,
        meal_card_amount: null,
        meal_card_provider: null,
        account_id: null,
        items: [
          {
            menu_item_id: null,
            name: "Tost",
            qty: 1,
            unit_price: 60,
            modifiers: [],
            line_note: null,
            station: "kitchen",
            service_type: "dinein",
          },
        ],
        discount_type: null,
        coupon: null,
        delivery: null,
        client_request_id: crypto.randomUUID(),
        approver_pin: null,
      },
    },
  );
}

const card = (page: Page, no: number) =>
  page.getByRole("article", { name: `Sıra #${no}`, exact: true });
const reload = (page: Page) =>
  page.getByRole("button", { name: "Yenile" }).click();

async function openQueue(page: Page, program: Program) {
  await page.setViewportSize({ width: 1366, height: 768 });
  await page.goto(program.address);
  await expect(page).not.toHaveURL(/onboarding/);
  await page.goto(`${program.origin}/pos/sira`);
  await expect(page.getByRole("heading", { name: "Sıra" })).toBeVisible();
}

test("two sales queue as #1 and #2; status, reprint, the payment chip and the cancel", async ({
  page,
  program,
}, info) => {
  test.setTimeout(120_000);
  await counterQueue(page, program);
  await openQueue(page, program);
  await expect(page.getByText("Sırada bekleyen sipariş yok.")).toBeVisible();
  await expect(
    page.getByText("Yeni sipariş oluşturduğunuzda burada görünür."),
  ).toBeVisible();

  const first = await sell(page, "Ali");
  const second = await sell(page, "Veli");
  expect([first.queue_no, second.queue_no]).toEqual([1, 2]);
  await reload(page);
  await expect(card(page, 1)).toContainText("#1 Ali");
  await expect(card(page, 2)).toContainText("#2 Veli");
  await expect(page.getByRole("button", { name: "Tümü (2)" })).toBeVisible();
  await atBothSizes(page, info, "1-sira");
  expect(await smallControls(page)).toEqual([]);

  // Escape empties the search.
  const search = page.getByPlaceholder(
    "Sıra no veya müşteri adı ile ara (örn. 23)",
  );
  await search.fill("veli");
  await expect(card(page, 1)).toHaveCount(0);
  await search.press("Escape");
  await expect(search).toHaveValue("");
  await expect(card(page, 1)).toBeVisible();

  await card(page, 1)
    .getByRole("button", { name: "Hazır", exact: true })
    .click();
  await expect(page.getByText("Sıra No: 1 → Hazır")).toBeVisible();
  await expect(
    card(page, 1).getByRole("button", { name: "Teslim Et" }),
  ).toBeVisible();

  const before = printer.text().length;
  await card(page, 1).getByRole("button", { name: "Tekrar Bas" }).click();
  await expect(page.getByText("Sıra No: 1 fişi tekrar basıldı")).toBeVisible();
  await expect.poll(() => printer.text().length).toBeGreaterThan(before);

  // The chip asks once, then switches cash to card.
  const chip = card(page, 2).getByRole("button", {
    name: "Nakit",
    exact: true,
  });
  await chip.click();
  await expect(
    card(page, 2).getByRole("button", { name: "Onayla: Kart?" }),
  ).toBeVisible();
  await card(page, 2).getByRole("button", { name: "Onayla: Kart?" }).click();
  await expect(page.getByText("Ödeme: Kart")).toBeVisible();
  await expect(
    card(page, 2).getByRole("button", { name: "Kart", exact: true }),
  ).toBeVisible();
  expect(
    (
      await call<{ payment_method: string }>(page, "pos_get_order", {
        orderId: second.local_id,
      })
    ).payment_method,
  ).toBe("kart");

  // Items.
  await card(page, 2).getByRole("button", { name: "1 kalem" }).click();
  const items = page.getByRole("dialog", { name: "Sıra #2 — Ürünler" });
  await expect(items).toContainText("1× Tost");
  await atBothSizes(page, info, "2-urunler");
  await items.getByRole("button", { name: "Kapat" }).click();

  // Cancel: no reason sends nothing; with one the order leaves the active list.
  const sent = sentCommands(page);
  await card(page, 2).getByRole("button", { name: "İptal Et" }).click();
  const cancel = page.getByRole("dialog", { name: "Siparişi İptal Et" });
  await expect(cancel).toContainText(
    "Sıra No #2 (Veli) siparişi iptal edilecek.",
  );
  await expect(cancel).toContainText("Bu sipariş ödenmiş (kart · 60,00 ₺).");
  await cancel.getByRole("button", { name: "Evet, İptal Et" }).click();
  await expect(page.getByText("Önce bir iptal gerekçesi seçin.")).toBeVisible();
  expect(sent).not.toContain("pos_cancel_counter_order");
  await cancel.getByRole("button", { name: /Hazırlandı, zayi oldu/ }).click();
  await expect(cancel).toContainText("fire (zayi) olarak kaydedilecek");
  await atBothSizes(page, info, "3-iptal");
  await cancel.getByRole("button", { name: "Yanlış giriş" }).click();
  await cancel.getByRole("button", { name: "Evet, İptal Et" }).click();
  await expect(page.getByText("Sıra No: 2 iptal edildi")).toBeVisible();
  await page.getByRole("button", { name: /^Aktif \(/ }).click();
  await expect(card(page, 2)).toHaveCount(0);
  await expect(card(page, 1)).toBeVisible();
});

test("an edit adds a line and prints the ticket again", async ({
  page,
  program,
}, info) => {
  test.setTimeout(90_000);
  await openQueue(page, program);
  await card(page, 1).getByRole("button", { name: "Düzenle" }).click();
  const dialog = page.getByRole("dialog", { name: "Sıra #1 — Düzenle" });
  await expect(dialog.getByText("Ürünler (1 adet)")).toBeVisible();
  await expect(dialog.getByLabel("Müşteri Adı")).toHaveValue("Ali");
  await dialog.getByRole("button", { name: "Ürün Ekle" }).click();
  const add = page.getByRole("dialog", { name: "Ürün Ekle" });
  await add.getByRole("button", { name: /^Tost/ }).first().click();
  await add.getByRole("button", { name: "Kapat" }).click();
  await expect(dialog.getByText("Ürünler (2 adet)")).toBeVisible();
  await expect(dialog.getByTestId("edit-total")).toHaveText("120,00 ₺");
  await atBothSizes(page, info, "4-duzenle");
  expect(await smallControls(page)).toEqual([]);

  const before = printer.text().length;
  await dialog
    .getByRole("button", { name: "Kaydet & Fişi Yeniden Bas" })
    .click();
  await expect(
    page.getByText("Sıra #1 güncellendi, fiş tekrar basıldı."),
  ).toBeVisible();
  await expect(dialog).toHaveCount(0);
  await expect.poll(() => printer.text().length).toBeGreaterThan(before);
  await expect(
    card(page, 1).getByRole("button", { name: "2 kalem" }),
  ).toBeVisible();
  await expect(card(page, 1)).toContainText("120,00 ₺");
});

test("a pay-later sale shows the banner until it is marked paid; another moves to a table", async ({
  page,
  program,
}, info) => {
  test.setTimeout(90_000);
  await openQueue(page, program);
  await setSettings(page, { counter_pay_mode: "pay_later" });
  const later = await sell(page, "Ayşe");
  await reload(page);
  const banner = page.getByRole("region", { name: "Ödenmemiş siparişler" });
  await expect(banner).toContainText(
    "1 ödenmemiş tezgah siparişi · toplam 60,00 ₺",
  );
  await banner.getByRole("button", { name: "göster" }).click();
  await expect(banner).toContainText(
    "Gün kapanışından önce bu siparişlerin tahsilatını yapın.",
  );
  await expect(card(page, later.queue_no)).toContainText("Masaya Al");
  await expect(
    card(page, later.queue_no).getByRole("button", { name: "İade" }),
  ).toHaveCount(0);
  await atBothSizes(page, info, "5-odenmemis");

  await banner.getByRole("button", { name: "Ödendi" }).click();
  const confirm = page.getByRole("dialog", { name: "Ödendi Olarak İşaretle" });
  await expect(confirm).toContainText("Ayşe — 60,00 ₺ tahsil edildi");
  await confirm.getByRole("button", { name: "Evet, Ödendi" }).click();
  await expect(page.getByText(/ödendi olarak işaretlendi\.$/)).toBeVisible();
  await expect(banner).toHaveCount(0);
  await expect(
    card(page, later.queue_no).getByRole("button", { name: "İade" }),
  ).toBeVisible();

  // The bill screen belongs to table service.
  await setSettings(page, { pos_mode: "masa" });
  const seated = await sell(page, "Mehmet");
  await page.reload();
  await card(page, seated.queue_no)
    .getByRole("button", { name: "Masaya Al" })
    .click();
  const move = page.getByRole("dialog", { name: "Masaya Al" });
  await expect(move).toContainText(
    `Sıra No: ${seated.queue_no} · Mehmet — 60,00 ₺ tutarındaki sipariş hangi masaya taşınsın?`,
  );
  await move.getByLabel("Kişi sayısı").fill("3");
  await atBothSizes(page, info, "6-masaya-al");
  await move.getByRole("button", { name: "Pencere" }).click();
  await expect(
    page.getByText(`Sıra No: ${seated.queue_no} masaya taşındı.`),
  ).toBeVisible();
  await expect(page).toHaveURL(/\/pos\/\d+$/);
  await expect(
    page.getByRole("heading", { name: "Masa 5 · Pencere" }),
  ).toBeVisible();
  await setSettings(page, {
    pos_mode: "tezgah",
    counter_pay_mode: "immediate",
  });
});

test("an order waiting past notify_minutes is announced once", async ({
  page,
  program,
}) => {
  test.setTimeout(90_000);
  await openQueue(page, program);
  const old = await sell(page, "Zeynep");
  const longAgo = new Date(Date.now() - 3 * 60_000).toISOString();
  execFileSync("sqlite3", [
    databaseOf(program),
    `UPDATE orders SET created_at = '${longAgo}' WHERE local_id = ${old.local_id};`,
  ]);
  await setSettings(page, {
    notify_enabled: true,
    notify_minutes: 1,
    notify_sound: false,
  });
  await page.reload();
  const notice = page
    .getByRole("alert")
    .filter({ hasText: `Sıra #${old.queue_no} 1 dk'dır bekliyor — Zeynep` });
  await expect(notice).toHaveCount(1, { timeout: 10_000 });
  // The notice fades after 10 s; the polls that follow do not raise it again.
  await expect(notice).toHaveCount(0, { timeout: 15_000 });
  await page.waitForTimeout(9_000);
  await expect(notice).toHaveCount(0);
  await expect(card(page, old.queue_no)).toContainText(/Geçen Süre \d\d:\d\d/);
});
