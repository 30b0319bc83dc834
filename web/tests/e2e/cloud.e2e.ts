import { test, expect, call } from "./fixtures";
import {
  fakePrinter,
  keep,
  openTable,
  pairWithStandIn,
  tableService,
} from "./helpers";

// A fresh device paired with the local cloud stand-in: its tables and the orders placed on its page come only
// through the sync pass and the event stream, with no table written into the database.
test.use({ cloud: true, own: "cloud-floor" });

type Bill = {
  remote_total: number;
  remote_orders: { items: { name_snapshot: string }[] }[];
};

// The stand-in's own page names how many devices hold its event stream open.
async function streamsOpen(cloudUrl: string): Promise<string> {
  const page = await fetch(`${cloudUrl}/tables`);
  return /Olay akışına bağlı cihaz: (\d+)/.exec(await page.text())?.[1] ?? "";
}

test("the stand-in's tables come to the map, and an order placed on its page reaches the open bill by itself", async ({
  page,
  program,
  cloudUrl,
}, info) => {
  test.setTimeout(90_000);
  await page.setViewportSize({ width: 1366, height: 768 });
  const printer = await fakePrinter();
  try {
    await pairWithStandIn(page, program, cloudUrl!);
    await tableService(page, program, printer.port(), [["Adana Kebap", 240]]);

    // The map: the dozen tables of "Salon" and "Bahçe", as the pass after the day's opening pulled them.
    await page.goto(`${program.origin}/pos/masalar`);
    await expect(
      page.getByRole("button", { name: "Masa 1 — Boş" }),
    ).toBeVisible({ timeout: 15_000 });
    await expect(
      page.getByRole("button", { name: "Salon", exact: true }),
    ).toBeVisible();
    await expect(
      page.getByRole("button", { name: "Bahçe", exact: true }),
    ).toBeVisible();
    await expect(
      page.getByRole("button", { name: "Masa 12 — Boş" }),
    ).toBeVisible();
    await expect(page.locator("#tv-boot-splash")).toHaveCount(0);
    await keep(page, info, "1-bulut-masalari");

    // The program holds the stand-in's stream before anything is added on its page.
    await expect
      .poll(() => streamsOpen(cloudUrl!), { timeout: 20_000 })
      .toBe("1");

    const { sessionId } = await openTable(page, program, "1", "2");
    await expect(
      page.getByRole("heading", { name: "Masa 1 · Salon 1" }),
    ).toBeVisible();
    const remote = page.locator(".card.remote");
    await expect(remote).toHaveCount(0);

    // A guest's order on the stand-in's page: one Çay for 25 TL on Salon 1. Nobody presses sync here.
    const desk = await page.context().newPage();
    try {
      await desk.goto(`${cloudUrl}/tables`);
      await desk
        .getByRole("row")
        .filter({
          has: desk.getByRole("cell", { name: "Salon 1", exact: true }),
        })
        .getByRole("button", { name: "Sipariş ekle (Çay, 25 TL)" })
        .click();
      await expect(desk).toHaveURL(`${cloudUrl}/tables`);
    } finally {
      await desk.close();
    }

    // The stream's event, the pass 2 s later and the bill's own 7-second poll bring it to the screen.
    await expect(remote).toHaveCount(1, { timeout: 15_000 });
    await expect(remote).toContainText("1× Çay");
    await expect(remote).toContainText("QR Müşteri");
    await expect(
      page.getByRole("heading", { name: /^Toplam 25,00/ }),
    ).toBeVisible();
    const bill = await call<Bill>(page, "pos_get_session", { sessionId });
    expect(bill.remote_total).toBe(25);
    expect(bill.remote_orders.map((o) => o.items[0].name_snapshot)).toEqual([
      "Çay",
    ]);
    await keep(page, info, "2-uzak-siparis");
  } finally {
    await printer.close();
  }
});
