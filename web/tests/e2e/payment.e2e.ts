import type { Page, Route } from "@playwright/test";
import { execFileSync } from "node:child_process";
import { test, expect, call } from "./fixtures";
import {
  databaseOf,
  fakePrinter,
  openTable,
  prepare,
  shots,
  smallInDialog,
} from "./helpers";

// Closing table bills through the payment dialog and refunding their orders. The printer on 127.0.0.1 takes the
// kitchen tickets, the bill and the drawer pulse alike.
test.use({ paired: true, own: "payment" });
test.describe.configure({ mode: "serial" });

type Sent = { name: string; args: Record<string, unknown> };

/** Every command the page sends, in order. */
function recordCalls(page: Page): Sent[] {
  const sent: Sent[] = [];
  page.on("request", (r) => {
    const m = /\/ipc\/invoke\/([a-z_]+)/.exec(r.url());
    if (m) sent.push({ name: m[1], args: JSON.parse(r.postData() ?? "{}") });
  });
  return sent;
}

const payment = (page: Page) =>
  page.getByRole("dialog", { name: "Adisyonu Kapat" });

/** A bill of one order at table `tableNo`, on screen; answers its id. */
async function billWith(
  page: Page,
  program: Parameters<typeof openTable>[1],
  tableNo: string,
  products: string[],
) {
  const { sessionId } = await openTable(page, program, tableNo, "2");
  const cart = page.getByRole("complementary", { name: "Yeni Sipariş" });
  for (const p of products)
    await page
      .getByRole("button", { name: new RegExp(`^${p}`) })
      .first()
      .click();
  await cart.getByRole("button", { name: /Mutfağa Gönder/ }).click();
  await expect(page.getByTestId("bill-order")).toHaveCount(1);
  return sessionId;
}

async function openPayment(page: Page) {
  await page.getByRole("button", { name: "Hesap / Kapat" }).click();
  await expect(payment(page)).toBeVisible();
  await expect(page.getByTestId("receipt-preview")).toBeVisible();
}

const PRODUCTS = [
  ["Izgara Köfte", 160],
  ["Ayran", 20],
  ["Künefe", 100],
] as const;

test("a bill of 200 with %10 service and %10 tip closes in cash: tip, close, drawer, bill and pulse at the printer", async ({
  page,
  program,
}, info) => {
  test.setTimeout(120_000);
  await page.setViewportSize({ width: 1366, height: 768 });
  const printer = await fakePrinter();
  try {
    await prepare(page, program, printer.port(), PRODUCTS);
    const settings = await call<Record<string, unknown>>(
      page,
      "pos_get_settings",
    );
    await call(page, "pos_set_settings", {
      input: { ...settings, drawer_auto_open: true, cash_rounding: 0 },
    });
    const sessionId = await billWith(page, program, "5", [
      "Izgara Köfte",
      "Ayran",
      "Ayran",
    ]);
    await openPayment(page);
    const dialog = payment(page);
    await expect(dialog.getByTestId("payment-header")).toHaveText(
      "Masa 5 · Pencere · 1 sipariş",
    );
    // The first control that is not "Kapat" has the focus; Tab stays inside.
    await expect(
      dialog.getByRole("button", { name: "Tek Ödeme" }),
    ).toBeFocused();
    for (let i = 0; i < 60; i++) await page.keyboard.press("Tab");
    expect(
      await page.evaluate(
        () => !!document.activeElement?.closest('[role="dialog"]'),
      ),
    ).toBe(true);

    await dialog
      .getByRole("button", { name: "%10", exact: true })
      .first()
      .click();
    const tip = dialog.locator(".tip");
    await tip.getByRole("button", { name: "%10", exact: true }).click();
    const totals = dialog.getByTestId("payment-totals");
    await expect(totals).toContainText("Servis Ücreti (%10)");
    await expect(totals).toContainText("220,00");
    await expect(tip).toContainText("+22,00");
    await expect(
      dialog.getByRole("button", { name: "Tam (242,00 ₺)" }),
    ).toBeVisible();
    await dialog.getByRole("button", { name: "+200" }).click();
    await dialog.getByRole("button", { name: "+50" }).click();
    await expect(dialog).toContainText("Para Üstü");
    await expect(dialog).toContainText("8,00");
    await shots(page, info, "1-tek-odeme");
    expect(await smallInDialog(page)).toEqual([]);

    const sent = recordCalls(page);
    await dialog.getByRole("button", { name: "Adisyonu Kapat ve Bas" }).click();
    await expect(
      page.getByText("Masa 5 adisyonu kapatıldı, fiş basıldı"),
    ).toBeVisible();
    await expect(page).toHaveURL(`${program.origin}/pos/masalar`);
    const names = sent.map((s) => s.name);
    const order = [
      "pos_set_session_tip",
      "pos_close_session",
      "pos_open_drawer",
    ];
    expect(names.filter((n) => order.includes(n))).toEqual(order);
    expect(sent.find((s) => s.name === "pos_set_session_tip")?.args).toEqual({
      sessionId,
      tip: 22,
    });
    expect(
      sent.find((s) => s.name === "pos_close_session")?.args,
    ).toMatchObject({
      sessionId,
      paymentMethod: "nakit",
      serviceCharge: 20,
      force: false,
    });
    // The bill's text and the drawer pulse (ESC p) reached the printer.
    await expect
      .poll(() => printer.text(), { timeout: 15_000 })
      .toContain("\x1bp");
    expect(printer.text()).toContain("220");
  } finally {
    await printer.close();
  }
});

test("an item split of two parts closes with the parts, and a refused printer still closes the bill", async ({
  page,
  program,
}, info) => {
  test.setTimeout(120_000);
  await page.setViewportSize({ width: 1366, height: 768 });
  const printer = await fakePrinter();
  try {
    await prepare(page, program, printer.port(), PRODUCTS);
    const sessionId = await billWith(page, program, "6", [
      "Izgara Köfte",
      "Künefe",
    ]);
    await openPayment(page);
    const dialog = payment(page);
    await dialog.getByRole("button", { name: "Hesabı Böl" }).click();
    await expect(dialog.getByTestId("split-part")).toHaveCount(2);
    await dialog.getByRole("button", { name: "3'e böl" }).click();
    await expect(dialog.getByTestId("split-part")).toHaveCount(3);
    await expect(dialog.getByTestId("split-status")).toHaveText("Dengeli");
    await shots(page, info, "2-bol");

    await dialog.getByRole("button", { name: "Kalem seç" }).click();
    await dialog
      .getByRole("button", { name: /^Izgara Köfte \(0\/1\)/ })
      .click();
    await dialog.getByRole("button", { name: "2", exact: true }).click();
    await dialog.getByRole("button", { name: /^Künefe \(0\/1\)/ }).click();
    await expect(dialog.getByTestId("split-status")).toHaveText("Dengeli");
    await shots(page, info, "3-kalem-sec");

    // With service the picked parts are off the remainder: the first press scales them and stops.
    await dialog
      .getByRole("button", { name: "%10", exact: true })
      .first()
      .click();
    await expect(dialog.getByTestId("split-status")).toHaveText(
      "Kalan: 26,00 ₺",
    );
    await dialog.getByRole("button", { name: "Adisyonu Kapat ve Bas" }).click();
    await expect(
      dialog.getByText(
        "Tutarlar kalan hesaba (286,00 ₺) göre güncellendi — kontrol edip tekrar Kapat'a basın.",
      ),
    ).toBeVisible();
    await expect(dialog.getByTestId("split-status")).toHaveText("Dengeli");
    await dialog
      .getByRole("button", { name: "Yok", exact: true })
      .first()
      .click();
    await dialog.getByRole("button", { name: "Adisyonu Kapat ve Bas" }).click();
    await expect(dialog.getByText(/göre güncellendi/)).toContainText(
      "260,00 ₺",
    );

    const sent = recordCalls(page);
    await printer.close();
    await dialog.getByRole("button", { name: "Adisyonu Kapat ve Bas" }).click();
    await expect(page).toHaveURL(`${program.origin}/pos/masalar`, {
      timeout: 30_000,
    });
    const sticky = page.getByText(/Kayıt alındı ancak fiş basılamadı/);
    await expect(sticky).toBeVisible();
    await page.waitForTimeout(6_000);
    await expect(sticky).toBeVisible();
    const split = sent.find((s) => s.name === "pos_close_session_split");
    expect(split?.args).toMatchObject({
      sessionId,
      serviceCharge: 0,
      splits: [
        { method: "nakit", amount: 160, items: [{ qty: 1 }] },
        { method: "kart", amount: 100, items: [{ qty: 1 }] },
      ],
    });
    expect(
      sent.filter((s) => s.name.startsWith("pos_close_session")),
    ).toHaveLength(1);
    const bill = await call<{ status: string }>(page, "pos_get_session", {
      sessionId,
    });
    expect(bill.status).toBe("closed");
  } finally {
    await printer.close();
  }
});

test("under the QR lock nothing is sent without the box; Escape closes the dialog", async ({
  page,
  program,
}, info) => {
  test.setTimeout(90_000);
  await page.setViewportSize({ width: 1366, height: 768 });
  const printer = await fakePrinter();
  try {
    await prepare(page, program, printer.port(), PRODUCTS);
    await billWith(page, program, "5", ["Ayran"]);
    execFileSync("sqlite3", [
      databaseOf(program),
      "UPDATE tables SET payment_lock = 1 WHERE id = 5;",
    ]);
    await page.reload();
    await openPayment(page);
    const dialog = payment(page);
    await expect(
      dialog.getByText(/Ödeme tamamlanmadıysa yine de kapatmak/),
    ).toBeVisible();
    await expect(dialog.getByText("Sadakat (opsiyonel)")).toBeVisible();
    await shots(page, info, "4-qr-kilit-sadakat");
    const sent = recordCalls(page);
    await dialog.getByRole("button", { name: "Adisyonu Kapat ve Bas" }).click();
    await expect(
      dialog.getByText(
        "Müşteri şu anda QR'dan ödeme yapıyor. Birkaç saniye bekleyip yenileyin — yine de kapatacaksanız aşağıdaki kutuyu işaretleyin.",
      ),
    ).toBeVisible();
    expect(
      sent.filter((s) => /close_session|set_session_tip/.test(s.name)),
    ).toEqual([]);

    // The keypad on top takes Escape first; then the dialog closes.
    await dialog.getByRole("button", { name: /Elle gir/ }).click();
    await expect(
      page.getByRole("dialog", { name: "Servis Ücreti" }),
    ).toBeVisible();
    await page.keyboard.press("Escape");
    await expect(
      page.getByRole("dialog", { name: "Servis Ücreti" }),
    ).toBeHidden();
    await expect(dialog).toBeVisible();
    await page.keyboard.press("Escape");
    await expect(dialog).toBeHidden();
    execFileSync("sqlite3", [
      databaseOf(program),
      "UPDATE tables SET payment_lock = 0 WHERE id = 5;",
    ]);
  } finally {
    await printer.close();
  }
});

test("a refund of one line of a closed bill is recorded once and the bill reloads", async ({
  page,
  program,
}, info) => {
  test.setTimeout(90_000);
  await page.setViewportSize({ width: 1366, height: 768 });
  const printer = await fakePrinter();
  try {
    await prepare(page, program, printer.port(), PRODUCTS);
    const sessionId = await billWith(page, program, "6", [
      "Izgara Köfte",
      "Ayran",
    ]);
    await call(page, "pos_close_session", {
      sessionId,
      serviceCharge: 0,
      paymentMethod: "kart",
      mealCardProvider: null,
      accountId: null,
      force: false,
      approverPin: null,
    });
    await page.reload();
    const order = page.getByTestId("bill-order").first();
    const sent = recordCalls(page);
    await order.getByRole("button", { name: "İade (para iadesi)" }).click();
    const dialog = page.getByRole("dialog", { name: /— İade$/ });
    await expect(dialog).toBeVisible();
    await dialog.getByRole("button", { name: "Kart" }).click();
    await dialog.getByRole("button", { name: "Kalem Seç" }).click();
    await dialog.getByRole("button", { name: "Artır" }).last().click();
    await expect(dialog.getByTestId("refund-amount")).toHaveText("20,00 ₺");
    await dialog.getByLabel("Neden (zorunlu)").fill("yanlış ürün");
    await dialog.getByRole("button", { name: "Stoğa Geri" }).click();
    await shots(page, info, "5-iade");
    await dialog.getByRole("button", { name: "İadeyi Onayla" }).click();
    await expect(
      page.getByText("İade işlendi: 20,00 ₺. Kalan: 160,00 ₺"),
    ).toBeVisible();
    await expect(dialog).toBeHidden();
    const refunds = sent.filter((s) => s.name === "pos_refund_order");
    expect(refunds).toHaveLength(1);
    expect(refunds[0].args.input).toMatchObject({
      method: "kart",
      full: false,
      reason: "yanlış ürün",
      stock_disposition: "restock",
      lines: [{ name: "Ayran", qty: 1, amount: 20 }],
    });
    const at = sent.indexOf(refunds[0]);
    await expect
      .poll(() => sent.slice(at).some((s) => s.name === "pos_get_session"))
      .toBe(true);
  } finally {
    await printer.close();
  }
});

test("the refund dialog shows the closed day's line, and without cap_void nothing opens", async ({
  page,
  program,
}) => {
  test.setTimeout(90_000);
  await page.setViewportSize({ width: 1366, height: 768 });
  const printer = await fakePrinter();
  try {
    await prepare(page, program, printer.port(), PRODUCTS);
    const sessionId = await billWith(page, program, "6", ["Künefe"]);
    await call(page, "pos_close_session", {
      sessionId,
      serviceCharge: 0,
      paymentMethod: "nakit",
      mealCardProvider: null,
      accountId: null,
      force: false,
      approverPin: null,
    });
    // The day as the day store reads it: closed.
    await page.route("**/ipc/invoke/pos_day_current", (r: Route) =>
      r.fulfill({
        status: 200,
        contentType: "application/json",
        body: '{"ok":null}',
      }),
    );
    await page.reload();
    await page
      .getByTestId("bill-order")
      .first()
      .getByRole("button", { name: "İade (para iadesi)" })
      .click();
    const dialog = page.getByRole("dialog", { name: /— İade$/ });
    await expect(
      dialog.getByText(
        "Gün kapalı. İade yapmak için önce günü açın (Gün Sonu ekranından).",
      ),
    ).toBeVisible();
    await dialog.getByLabel("Neden (zorunlu)").fill("deneme");
    await expect(
      dialog.getByRole("button", { name: "İadeyi Onayla" }),
    ).toBeDisabled();
    await dialog.getByRole("button", { name: "Vazgeç" }).click();
    await page.unroute("**/ipc/invoke/pos_day_current");

    const caps = await call<Record<string, unknown>>(
      page,
      "pos_get_capabilities",
    );
    await page.route("**/ipc/invoke/pos_get_capabilities", (r: Route) =>
      r.fulfill({
        status: 200,
        contentType: "application/json",
        body: JSON.stringify({ ok: { ...caps, cap_void: false } }),
      }),
    );
    await page.reload();
    await expect(page.getByTestId("bill-order")).toHaveCount(1);
    const refund = page.getByRole("button", { name: "İade (para iadesi)" });
    await expect(refund).toHaveCount(0);
    await expect(page.getByRole("dialog")).toHaveCount(0);
  } finally {
    await printer.close();
  }
});
