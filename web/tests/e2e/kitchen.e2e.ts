import type { Page } from "@playwright/test";
import { execFileSync } from "node:child_process";
import { test, expect, call } from "./fixtures";
import {
  databaseOf,
  fakePrinter,
  openTable,
  prepare,
  smallControls,
  atBothSizes,
  sentCommands,
} from "./helpers";

// The kitchen board at /pos/mutfak on a table-service device: table orders sent from the bill screen, a local status
// for an order the cloud does not know yet, and a refused status command for one it does (the paired device's cloud
// address answers nothing).
test.use({ paired: true, own: "kitchen" });

async function sendFromBill(page: Page, product: string) {
  await page
    .getByRole("button", { name: new RegExp(product) })
    .first()
    .click();
  const cart = page.getByRole("complementary", { name: "Yeni Sipariş" });
  await cart.getByRole("button", { name: /Mutfağa Gönder/ }).click();
  await expect(page.getByText(/Sipariş mutfağa gönderildi · /)).toBeVisible();
}

const boardCard = (page: Page, table: string) =>
  page.getByRole("article", { name: new RegExp(`^Masa ${table} `) });

test("the board shows a table order; without a server id its status moves here and calls nothing", async ({
  page,
  program,
}, info) => {
  test.setTimeout(120_000);
  const printer = await fakePrinter();
  try {
    await page.setViewportSize({ width: 1366, height: 768 });
    await prepare(page, program, printer.port(), [
      ["Adana Kebap", 240],
      ["Künefe", 150],
    ]);
    await page.goto(`${program.origin}/pos/mutfak`);
    await expect(page.getByText("Bekleyen sipariş yok")).toBeVisible();

    await openTable(page, program, "5", "3");
    await sendFromBill(page, "Adana Kebap");

    const sent = sentCommands(page);
    await page.goto(`${program.origin}/pos/mutfak`);
    const card = boardCard(page, "5");
    await expect(card).toContainText("Adana Kebap");
    await expect(card).toContainText("Pencere");
    await expect(card).toContainText("3 kişi");
    await expect(card).toContainText("az önce");
    await expect(page.getByText("1 bekleyen")).toBeVisible();
    await atBothSizes(page, info, "1-mutfak");
    expect(await smallControls(page)).toEqual([]);

    await card.getByRole("button", { name: "Başla" }).click();
    await expect(card).toContainText("HAZIRLANIYOR");
    await card.getByRole("button", { name: "Hazır" }).click();
    await expect(
      page.getByRole("heading", { name: "Hazırlandı (1)" }),
    ).toBeVisible();
    await expect(card).toHaveCount(0);
    expect(sent.filter((n) => n.startsWith("pos_kds_set_"))).toEqual([]);

    // An old order: warning and urgent colours, and the done list's way back.
    const ids = await call<{ orders: { local_id: number }[] }>(
      page,
      "pos_get_session",
      {
        sessionId: (
          await call<{ id: number; open_session_id: number | null }[]>(
            page,
            "pos_list_tables",
          )
        ).find((t) => t.id === 5)!.open_session_id!,
      },
    );
    const long = new Date(Date.now() - 12 * 60_000).toISOString();
    execFileSync("sqlite3", [
      databaseOf(program),
      `UPDATE orders SET created_at = '${long}' WHERE local_id = ${ids.orders[0].local_id};`,
    ]);
    await page.getByRole("button", { name: "Geri Al" }).click();
    await page.getByRole("button", { name: "Yenile" }).click();
    await expect(card).toContainText("ACİL");
    await expect(card).toContainText("12 dk");
    await atBothSizes(page, info, "2-acil");
  } finally {
    await printer.close();
  }
});

test("with a server id, a refused Hazır puts the card back and shows the error", async ({
  page,
  program,
  health,
}, info) => {
  test.setTimeout(120_000);
  health.allow(/pos_kds/);
  const printer = await fakePrinter();
  try {
    await page.setViewportSize({ width: 1366, height: 768 });
    await prepare(page, program, printer.port(), [["Künefe", 150]]);
    const bill = await openTable(page, program, "6", "2");
    await sendFromBill(page, "Künefe");
    const view = await call<{ orders: { local_id: number }[] }>(
      page,
      "pos_get_session",
      {
        sessionId: bill.sessionId,
      },
    );
    const order = view.orders[view.orders.length - 1].local_id;
    // As the outbox push leaves it once the cloud has the order.
    execFileSync("sqlite3", [
      databaseOf(program),
      `UPDATE orders SET server_id = 9001 WHERE local_id = ${order};`,
    ]);
    // The cloud last said it was being prepared.
    await page.evaluate(() =>
      localStorage.setItem("pos.kds.serverPrepping.v1", "[9001]"),
    );

    const sent = sentCommands(page);
    await page.goto(`${program.origin}/pos/mutfak`);
    const card = boardCard(page, "6");
    await expect(card).toContainText("HAZIRLANIYOR");
    await card.getByRole("button", { name: "Hazır" }).click();
    await expect(page.getByRole("alert").first()).toBeVisible();
    await expect(card).toContainText("HAZIRLANIYOR");
    await expect(card.getByRole("button", { name: "Hazır" })).toBeVisible();
    expect(sent).toContain("pos_kds_set_prepared");
    await atBothSizes(page, info, "3-reddedildi");
  } finally {
    await printer.close();
  }
});
