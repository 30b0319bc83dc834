import type { Page, TestInfo } from "@playwright/test";
import { execFileSync } from "node:child_process";
import { createServer, type Server, type Socket } from "node:net";
import { join } from "node:path";
import { test, expect, call, type Program } from "./fixtures";

// A paired device with no cashiers (so no PIN lock), table service, an open day, a small menu made through the
// menu commands, and the venue's tables written straight into the database as the cloud pull would.
test.use({ paired: true, own: "tables" });

async function keep(page: Page, info: TestInfo, name: string) {
  const path = info.outputPath(`${name}.png`);
  await page.screenshot({ path, fullPage: true });
  await info.attach(name, { path, contentType: "image/png" });
}

/** A network printer on 127.0.0.1 that keeps every byte; `close` makes it refuse connections. */
async function fakePrinter() {
  const received: Buffer[] = [];
  const sockets = new Set<Socket>();
  let server: Server | null = null;
  let port = 0;
  const listen = () =>
    new Promise<void>((ok, fail) => {
      server = createServer((socket) => {
        sockets.add(socket);
        socket.on("data", (chunk) => {
          received.push(chunk);
          // A status query (DLE EOT n) gets "online, no error".
          if (chunk.includes(Buffer.from([0x10, 0x04])))
            socket.write(Buffer.from([0x12]));
        });
        socket.on("error", () => {});
        socket.on("close", () => sockets.delete(socket));
      });
      server.once("error", fail);
      server.listen(port, "127.0.0.1", () => {
        port = (server!.address() as { port: number }).port;
        ok();
      });
    });
  await listen();
  return {
    port: () => port,
    /** Listens again on the same port. */
    reopen: listen,
    text: () => Buffer.concat(received).toString("latin1"),
    close: () =>
      new Promise<void>((ok) => {
        sockets.forEach((s) => s.destroy());
        if (!server) return ok();
        server.close(() => ok());
        server = null;
      }),
  };
}

/** The program's database file. */
function databaseOf(program: Program): string {
  return join(program.dataDir, "sorvata_pos.db");
}

interface Bill {
  local_id: number;
  orders: {
    local_order_ref: string;
    items: { name_snapshot: string; qty: number }[];
  }[];
}

/**
 * Table service on this device: masa mode, an open day, the kitchen printer at `printerPort`, one category with the
 * given products, and the venue's tables. Safe to run again in the same program.
 */
async function prepare(
  page: Page,
  program: Program,
  printerPort: number,
  products: readonly (readonly [string, number])[],
) {
  await page.goto(program.address);
  await expect(page).not.toHaveURL(/onboarding/);

  const settings = await call<Record<string, unknown>>(
    page,
    "pos_get_settings",
  );
  await call(page, "pos_set_settings", {
    input: { ...settings, pos_mode: "masa" },
  });
  if ((await call(page, "pos_day_current")) === null)
    await call(page, "pos_day_open", { openingFloat: 0, note: null });
  const config = await call<Record<string, unknown>>(page, "get_config");
  await call(page, "save_config", {
    newConfig: {
      ...config,
      printers: [
        {
          label: "Mutfak",
          target: "kitchen",
          is_default: false,
          config: { type: "network", address: "127.0.0.1", port: printerPort },
        },
      ],
    },
  });
  const category = await call<{ id: number }>(
    page,
    "pos_menu_create_category",
    {
      input: {
        name: "Izgara",
        station: "kitchen",
        sort_order: 1,
        is_active: true,
      },
    },
  );
  for (const [name, price] of products)
    await call(page, "pos_menu_create_item", {
      input: {
        category_id: category.id,
        name,
        price,
        is_available: true,
        sort_order: 0,
        is_box_menu: false,
        no_solo_ticket: false,
        business_id: null,
        cost_cents: 0,
      },
    });
  const now = new Date().toISOString();
  execFileSync("sqlite3", [
    databaseOf(program),
    `INSERT OR IGNORE INTO tables (id, table_no, label, capacity, status, sort_order, updated_at, zone) VALUES
       (5, '5', 'Pencere', 4, 'available', 5, '${now}', 'Salon'),
       (6, '6', NULL, 2, 'available', 6, '${now}', 'Teras'),
       (7, '7', NULL, 0, 'occupied', 7, '${now}', NULL);`,
  ]);
}

/** Opens the bill of a free table from the map; answers the bill's address and id. */
async function openTable(
  page: Page,
  program: Program,
  tableNo: string,
  guests: string,
) {
  await page.goto(`${program.origin}/pos/masalar`);
  await page.getByRole("button", { name: `Masa ${tableNo} — Boş` }).click();
  const opening = page.getByRole("dialog", { name: `Masa ${tableNo}` });
  await opening.getByLabel("Misafir sayısı").fill(guests);
  await opening.getByRole("button", { name: "Masayı Aç" }).click();
  await expect(page).toHaveURL(/\/pos\/\d+$/);
  const url = page.url();
  return { url, sessionId: Number(url.split("/").pop()) };
}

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
    await quick.getByRole("button", { name: /0,00/ }).click();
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
  // The ticket copy command of the order engine is not in the program yet.
  test.fixme(true, "waits for the command pos_reprint_masa_ticket");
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
