import type { Route } from "@playwright/test";
import { test, expect, call } from "./fixtures";
import {
  fakePrinter,
  keep,
  openTable,
  pairWithStandIn,
  tableService,
} from "./helpers";

// The stamp card on a table bill's payment dialog, against the local cloud stand-in that keeps the cards: a lookup
// that stamps nothing, stamps up to the reward, a stamp the cloud calls too soon pressed again, and the reward
// redeemed onto the bill as a line of 0 TL.
test.use({ cloud: true, own: "cloud-loyalty" });

const PHONE = "05321112233";

test("the stamp card: lookup, stamp, forced stamp and a redeemed reward on the bill", async ({
  page,
  program,
  cloudUrl,
}, info) => {
  test.setTimeout(120_000);
  await page.setViewportSize({ width: 1366, height: 768 });
  const printer = await fakePrinter();
  try {
    await pairWithStandIn(page, program, cloudUrl!);
    await tableService(page, program, printer.port(), [["Filtre Kahve", 50]]);
    await page.goto(`${program.origin}/pos/masalar`);
    await expect(
      page.getByRole("button", { name: "Masa 1 — Boş" }),
    ).toBeVisible({ timeout: 15_000 });
    const { sessionId } = await openTable(page, program, "1", "2");
    await page
      .getByRole("button", { name: /^Filtre Kahve/ })
      .first()
      .click();
    await page
      .getByRole("complementary", { name: "Yeni Sipariş" })
      .getByRole("button", { name: /Mutfağa Gönder/ })
      .click();
    await expect(page.getByTestId("bill-order")).toHaveCount(1);
    await page.getByRole("button", { name: "Hesap / Kapat" }).click();
    const dialog = page.getByRole("dialog", { name: "Adisyonu Kapat" });
    await expect(dialog).toBeVisible();

    const panel = dialog.getByRole("region", { name: "Sadakat (opsiyonel)" });
    await panel.getByLabel("Müşteri telefonu").fill(PHONE);
    await panel.getByRole("button", { name: "Sorgula" }).click();
    await expect(panel.getByRole("status")).toContainText(
      "Kart durumu (damga BASILMADI):",
    );
    await expect(panel.getByRole("status")).toContainText("0 / 10 damga");

    await panel.getByRole("button", { name: "Damga Bas" }).click();
    await expect(panel.getByRole("status")).toHaveText("1 / 10 damga");

    // The cloud calls the next stamp too soon: "Yine de bas" sends it again with force.
    const forced: boolean[] = [];
    await page.route(
      "**/ipc/invoke/pos_loyalty_stamp",
      async (route: Route) => {
        const args = JSON.parse(route.request().postData() ?? "{}");
        forced.push(args.force === true);
        if (args.force === true) return route.continue();
        await route.fulfill({
          status: 200,
          contentType: "application/json",
          body: JSON.stringify({
            ok: {
              ok: true,
              throttled: true,
              queued: false,
              cached: false,
              cached_at: null,
              reward: null,
              card: {
                stamp_count: 1,
                target_stamps: 10,
                reward_earned: false,
                total_rewards: 0,
              },
            },
          }),
        });
      },
    );
    await panel.getByRole("button", { name: "Damga Bas" }).click();
    await expect(panel.getByText("Az önce damga basıldı.")).toBeVisible();
    await panel.getByRole("button", { name: "Yine de bas" }).click();
    await expect(panel.getByRole("status")).toHaveText("2 / 10 damga");
    expect(forced).toEqual([false, true]);
    await page.unroute("**/ipc/invoke/pos_loyalty_stamp");

    for (let n = 3; n <= 10; n++) {
      await panel.getByRole("button", { name: "Damga Bas" }).click();
      await expect(panel.getByRole("status").first()).toContainText(
        n < 10 ? `${n} / 10 damga` : "Ödül kazanıldı!",
      );
    }
    await expect(panel.getByText(/1 kullanılabilir ödül/)).toBeVisible();
    await keep(page, info, "sadakat-odul");
    await panel.getByRole("button", { name: "Ödülü Kullan" }).click();
    await expect(
      panel.getByText("Sadakat ödülü adisyona eklendi (0 ₺)."),
    ).toBeVisible();
    await expect(panel.getByText(/kullanılabilir ödül/)).toHaveCount(0);

    // The reward is a line of 0 TL on the bill.
    const bill = await call<{
      orders: { items: { name_snapshot: string; line_total: number }[] }[];
    }>(page, "pos_get_session", { sessionId });
    const lines = bill.orders.flatMap((o) => o.items);
    const reward = lines.find((l) =>
      l.name_snapshot.startsWith("Sadakat Ödülü"),
    );
    expect(reward?.line_total).toBe(0);
  } finally {
    await printer.close();
  }
});
