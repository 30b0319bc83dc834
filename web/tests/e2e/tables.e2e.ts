import { test, expect, call } from "./fixtures";
import { fakePrinter, keep, openTable, prepare, type Bill } from "./helpers";

// A paired device with no cashiers (so no PIN lock), table service, an open day, a small menu made through the
// menu commands, and the venue's tables written straight into the database as the cloud pull would.
test.use({ paired: true, own: "tables" });

test("a table bill: open, order, send to the kitchen, leave and return; a failed print is never sent twice", async ({
  page,
  program,
}, info) => {
  test.setTimeout(90_000);
  const printer = await fakePrinter();
  try {
    await prepare(page, program, printer.port(), [
      ["Adana Kebap", 240],
      ["Kuzu Sis", 310],
    ]);

    // The map: zones, states, and a table another terminal holds.
    await page.goto(`${program.origin}/pos/masalar`);
    await expect(
      page.getByRole("button", { name: "Masa 5 — Boş" }),
    ).toBeVisible();
    await expect(
      page.getByRole("button", { name: "Bölgesiz", exact: true }),
    ).toBeVisible();
    await page.getByRole("button", { name: "Masa 7 — Dolu" }).click();
    await expect(
      page.getByText(
        "Masa 7 başka bir terminalde/garsonda açık görünüyor — bu cihazdan açılamaz.",
      ),
    ).toBeVisible();
    await keep(page, info, "1-masalar");

    await page.getByRole("button", { name: "Masa 5 — Boş" }).click();
    const opening = page.getByRole("dialog", { name: "Masa 5" });
    await expect(opening.getByLabel("Misafir sayısı")).toHaveValue("4");
    await opening.getByLabel("Misafir sayısı").fill("3");
    await opening.getByRole("button", { name: "Masayı Aç" }).click();
    await expect(page).toHaveURL(/\/pos\/\d+$/);
    const billUrl = page.url();
    const sessionId = Number(billUrl.split("/").pop());
    await expect(
      page.getByRole("heading", { name: "Masa 5 · Pencere" }),
    ).toBeVisible();
    await expect(page.getByText("3 kişi")).toBeVisible();

    // Two products and a quick item.
    await page.getByRole("button", { name: /Adana Kebap/ }).click();
    await page.getByRole("button", { name: /Kuzu Sis/ }).click();
    await page.getByRole("button", { name: "Hızlı Ürün" }).click();
    const quick = page.getByRole("dialog", { name: "Hızlı Ürün" });
    await quick.getByLabel("Ürün Adı").fill("Acik Cay");
    await quick.getByRole("button", { name: "Klavye" }).click();
    const keypad = page.getByRole("dialog", { name: "Birim Fiyat" });
    await keypad.getByRole("button", { name: "2", exact: true }).click();
    await keypad.getByRole("button", { name: "5", exact: true }).click();
    await keypad.getByRole("button", { name: "Onayla" }).click();
    await quick.getByRole("button", { name: "Sepete Ekle" }).click();
    const cart = page.getByRole("complementary", { name: "Yeni Sipariş" });
    await expect(cart.getByText("Acik Cay")).toBeVisible();

    // The unsent cart survives leaving through the rail: it is the table's local draft.
    await page.getByRole("link", { name: "Masalar" }).click();
    await expect(page).toHaveURL(`${program.origin}/pos/masalar`);
    await page.getByRole("button", { name: "Masa 5 — Dolu" }).click();
    await expect(page).toHaveURL(billUrl);
    await expect(cart.getByText("Kuzu Sis")).toBeVisible();
    await keep(page, info, "2-sepet");

    await cart.getByRole("button", { name: /Mutfağa Gönder/ }).click();
    await expect(page.getByText(/Sipariş mutfağa gönderildi · /)).toBeVisible();
    const orders = page.getByTestId("bill-order");
    await expect(orders).toHaveCount(1);
    await expect(orders.first()).toContainText("1× Adana Kebap");
    await expect(orders.first()).toContainText("1× Kuzu Sis");
    await expect(orders.first()).toContainText("1× Acik Cay");
    await expect(cart.getByText("Sepet boş")).toBeVisible();
    await expect
      .poll(() => printer.text(), { timeout: 10_000 })
      .toContain("Adana Kebap");
    expect(printer.text()).toContain("Acik Cay");
    await keep(page, info, "3-gonderildi");

    // Leaving and coming back shows the same bill.
    await page.getByRole("button", { name: "Masalara dön" }).click();
    await expect(page).toHaveURL(`${program.origin}/pos/masalar`);
    await page.getByRole("button", { name: "Masa 5 — Dolu" }).click();
    await expect(page).toHaveURL(billUrl);
    await expect(orders).toHaveCount(1);
    await expect(orders.first()).toContainText("1× Kuzu Sis");

    // Once the bill slip is printed, a new line in the cart makes it stale; "Yeniden Bas" prints it again.
    await call(page, "pos_print_bill_preview", { sessionId });
    await page.reload();
    await page.getByRole("button", { name: /Adana Kebap/ }).click();
    await expect(
      page.getByText(
        "Hesap fişi basıldıktan sonra sipariş değişti — fiş güncel değil, yeniden basın.",
      ),
    ).toBeVisible();
    await page.getByRole("button", { name: "Yeniden Bas" }).click();
    await expect(page.getByText("Masa 5 hesap fişi basıldı.")).toBeVisible();

    // The kitchen printer goes away: the order is stored, the cart is cleared and a reprint warning stays.
    await printer.close();
    await page.getByRole("button", { name: /Adana Kebap/ }).click();
    await cart.getByRole("button", { name: /Mutfağa Gönder/ }).click();
    await expect(page.getByTestId("reprint-warning")).toBeVisible({
      timeout: 20_000,
    });
    await expect(page.getByTestId("reprint-warning")).toContainText(
      "Sipariş kaydedildi ancak mutfak fişi basılamadı",
    );
    await expect(cart.getByText("Sepet boş")).toBeVisible();
    await expect(
      cart.getByRole("button", { name: /Mutfağa Gönder/ }),
    ).toBeDisabled();
    await expect(orders).toHaveCount(2);
    await keep(page, info, "4-yazici-hatasi");

    // Nothing left to send twice: the program holds exactly the two orders, and so does the screen after a poll.
    await cart
      .getByRole("button", { name: /Mutfağa Gönder/ })
      .click({ force: true });
    const stored = await call<Bill>(page, "pos_get_session", { sessionId });
    expect(stored.orders).toHaveLength(2);
    await page.reload();
    await expect(orders).toHaveCount(2);
    await expect(cart.getByText("Sepet boş")).toBeVisible();
  } finally {
    await printer.close();
  }
});

test("a stored order whose kitchen ticket failed is printed again from the warning", async ({
  page,
  program,
}, info) => {
  test.setTimeout(60_000);
  const printer = await fakePrinter();
  try {
    await prepare(page, program, printer.port(), [["Lahmacun", 90]]);
    await openTable(page, program, "6", "2");
    await printer.close();
    await page.getByRole("button", { name: /Lahmacun/ }).click();
    const cart = page.getByRole("complementary", { name: "Yeni Sipariş" });
    await cart.getByRole("button", { name: /Mutfağa Gönder/ }).click();
    const warning = page.getByTestId("reprint-warning");
    await expect(warning).toBeVisible({ timeout: 20_000 });

    await printer.reopen();
    await warning
      .getByRole("button", { name: "Fişi tekrar bas (SURET)" })
      .click();
    await expect(page.getByText("Fiş tekrar basıldı (SURET).")).toBeVisible();
    await expect(warning).toBeHidden();
    await expect
      .poll(() => printer.text(), { timeout: 10_000 })
      .toContain("KOPYA");
    expect(printer.text()).toContain("Lahmacun");
    await expect(page.getByTestId("bill-order")).toHaveCount(1);
    await keep(page, info, "5-suret");
  } finally {
    await printer.close();
  }
});
