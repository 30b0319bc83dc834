// Steps several browser tests share: screenshots kept with the report, a fake network printer, table service
// prepared through the commands, and the touch-target sweep.
import type { Locator, Page, TestInfo } from "@playwright/test";
import { execFileSync } from "node:child_process";
import { createServer, type Server, type Socket } from "node:net";
import { join } from "node:path";
import { expect, call, type Program } from "./fixtures";

export async function keep(page: Page, info: TestInfo, name: string) {
  const path = info.outputPath(`${name}.png`);
  await page.screenshot({ path, fullPage: true });
  await info.attach(name, { path, contentType: "image/png" });
}

const SIZES = [
  [1366, 768],
  [1920, 1080],
] as const;

/** Pictures of the screen at 1366×768 and 1920×1080, under the start-up splash once it has faded; back to 1366. */
export async function atBothSizes(page: Page, info: TestInfo, name: string) {
  await page
    .locator("#tv-boot-splash")
    .waitFor({ state: "detached", timeout: 15_000 });
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    await keep(page, info, `${name}-${width}`);
  }
  await page.setViewportSize({ width: 1366, height: 768 });
}

/** The commands the page sent, by name, from now on. */
export function sentCommands(page: Page): string[] {
  const names: string[] = [];
  page.on("request", (r) => {
    const m = /\/ipc\/invoke\/([a-z_]+)/.exec(r.url());
    if (m) names.push(m[1]);
  });
  return names;
}

/** A network printer on 127.0.0.1 that keeps every byte; `close` makes it refuse connections. */
export async function fakePrinter() {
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
export function databaseOf(program: Program): string {
  return join(program.dataDir, "sorvata_pos.db");
}

export interface Bill {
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
export async function prepare(
  page: Page,
  program: Program,
  printerPort: number,
  products: readonly (readonly [string, number])[],
) {
  await tableService(page, program, printerPort, products);
  const now = new Date().toISOString();
  execFileSync("sqlite3", [
    databaseOf(program),
    `INSERT OR IGNORE INTO tables (id, table_no, label, capacity, status, sort_order, updated_at, zone) VALUES
       (5, '5', 'Pencere', 4, 'available', 5, '${now}', 'Salon'),
       (6, '6', NULL, 2, 'available', 6, '${now}', 'Teras'),
       (7, '7', NULL, 0, 'occupied', 7, '${now}', NULL);`,
  ]);
}

/** What `prepare` sets up but the tables, which a paired device pulls from its cloud; `openDay` false leaves the
 * business day as it is. */
export async function tableService(
  page: Page,
  program: Program,
  printerPort: number,
  products: readonly (readonly [string, number])[],
  { openDay = true } = {},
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
  if (openDay && (await call(page, "pos_day_current")) === null)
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
  await kitchenMenu(page, "Izgara", products);
}

/** Opens the bill of a free table from the map; answers the bill's address and id. */
export async function openTable(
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

/** Every visible control smaller than 44 × 44 px; a checkbox counts by its label, a link in a sentence not at all. */
export function smallControls(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const found: string[] = [];
    const selector =
      'button, select, input, a[href], [role="button"], [role="tab"], [role="radio"]';
    for (const el of document.querySelectorAll<HTMLElement>(selector)) {
      let target: HTMLElement = el;
      if (el instanceof HTMLInputElement) {
        if (el.type === "hidden") continue;
        if (el.type === "checkbox" || el.type === "radio")
          target = el.closest("label") ?? el;
      }
      const style = getComputedStyle(target);
      if (el.tagName === "A" && style.display === "inline") continue;
      const r = target.getBoundingClientRect();
      if (r.width === 0 || r.height === 0 || style.visibility === "hidden")
        continue;
      if (r.width < 43.5 || r.height < 43.5) {
        const name =
          target.getAttribute("aria-label") ??
          target.textContent?.trim().slice(0, 30) ??
          "";
        found.push(
          `${target.tagName.toLowerCase()} "${name}" ${Math.round(r.width)}×${Math.round(r.height)}`,
        );
      }
    }
    return found;
  });
}

// The wizard's first step through its commands: a code, then polls until the stand-in's approval is in.
export async function pairWithStandIn(
  page: Page,
  program: Program,
  cloudUrl: string,
) {
  await page.goto(program.address);
  await expect(page).toHaveURL(`${program.origin}/onboarding`);
  await call(page, "pos_device_login_start", {
    host: cloudUrl,
    deviceName: "Kasa 1",
  });
  await expect
    .poll(
      async () =>
        (await call<{ status: string }>(page, "pos_device_login_poll")).status,
      { timeout: 15_000, intervals: [2_000] },
    )
    .toBe("done");
}

/** A kitchen category with its products, made through the menu commands; `businessId` assigns them all. */
export async function kitchenMenu(
  page: Page,
  categoryName: string,
  products: readonly (readonly [string, number])[],
  { sortOrder = 1, businessId = null as number | null } = {},
) {
  const category = await call<{ id: number }>(
    page,
    "pos_menu_create_category",
    {
      input: {
        name: categoryName,
        station: "kitchen",
        sort_order: sortOrder,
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
        business_id: businessId,
        cost_cents: 0,
      },
    });
}

/** Pictures of the page at both screen sizes the venue's terminals have; the size goes back to 1366 × 768. */
export async function shots(page: Page, info: TestInfo, name: string) {
  for (const [w, h] of [
    [1366, 768],
    [1920, 1080],
  ] as const) {
    await page.setViewportSize({ width: w, height: h });
    // Let the buttons' colour transitions end before the picture.
    await page.waitForTimeout(500);
    await keep(page, info, `${name}-${w}`);
  }
  await page.setViewportSize({ width: 1366, height: 768 });
}

/** Controls of the open dialogs below 44 px in either direction (checkboxes and radios count by their label). */
export function smallInDialog(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const found: string[] = [];
    for (const el of document.querySelectorAll<HTMLElement>(
      '[role="dialog"] button, [role="dialog"] input, [role="dialog"] select, [role="dialog"] textarea',
    )) {
      const target =
        el instanceof HTMLInputElement &&
        (el.type === "checkbox" || el.type === "radio")
          ? (el.closest("label") ?? el)
          : el;
      const r = target.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      if (r.width < 43.5 || r.height < 43.5)
        found.push(
          `${el.tagName} "${el.textContent?.trim() || el.getAttribute("aria-label")}" ${Math.round(r.width)}×${Math.round(r.height)}`,
        );
    }
    return found;
  });
}

/** Closes the toasts, so that the pictures show the screen under them. */
export async function clearToasts(page: Page) {
  const close = page.getByRole("button", { name: "Bildirimi kapat" });
  while ((await close.count()) > 0) await close.first().click();
}

/**
 * Every visible control of the topmost layer (the open dialog, else the page) whose centre is covered by something
 * else: what a finger aimed at it would press instead. A control whose centre is scrolled out of its container, or
 * beneath a sticky bar of its own scroller, is out of reach rather than covered and is not counted.
 */
export function coveredControls(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const layers = [
      ...document.querySelectorAll<HTMLElement>(
        '[role="dialog"], [role="alertdialog"]',
      ),
    ].filter((d) => d.getBoundingClientRect().width > 0);
    const scope: ParentNode = layers.at(-1) ?? document;
    const found: string[] = [];
    const selector =
      'button, [role="button"], [role="tab"], a[href], input, select, textarea';
    for (const el of scope.querySelectorAll<HTMLElement>(selector)) {
      if (el instanceof HTMLInputElement && el.type === "hidden") continue;
      const style = getComputedStyle(el);
      if (
        style.visibility === "hidden" ||
        style.pointerEvents === "none" ||
        style.opacity === "0"
      )
        continue;
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      let left = Math.max(r.left, 0);
      let top = Math.max(r.top, 0);
      let right = Math.min(r.right, innerWidth);
      let bottom = Math.min(r.bottom, innerHeight);
      for (let a = el.parentElement; a; a = a.parentElement) {
        const s = getComputedStyle(a);
        if (s.overflowX === "visible" && s.overflowY === "visible") continue;
        const c = a.getBoundingClientRect();
        left = Math.max(left, c.left);
        top = Math.max(top, c.top);
        right = Math.min(right, c.right);
        bottom = Math.min(bottom, c.bottom);
      }
      const x = (r.left + r.right) / 2;
      const y = (r.top + r.bottom) / 2;
      if (x < left || x > right || y < top || y > bottom) continue;
      const hit = document.elementFromPoint(x, y);
      if (hit && (hit === el || el.contains(hit))) continue;
      let sticky: Element | null = hit;
      while (sticky && getComputedStyle(sticky).position !== "sticky")
        sticky = sticky.parentElement;
      if (sticky && !sticky.contains(el)) continue;
      const name =
        el.getAttribute("aria-label") ??
        el.textContent?.trim().replace(/\s+/g, " ").slice(0, 40) ??
        "";
      const over = hit
        ? `${hit.tagName.toLowerCase()}.${[...hit.classList].join(".")} "${hit.textContent?.trim().replace(/\s+/g, " ").slice(0, 30) ?? ""}"`
        : "nothing";
      found.push(`${el.tagName.toLowerCase()} "${name}" under ${over}`);
    }
    return found;
  });
}

/** Whether the whole of `inner` lies inside the window. */
export async function wholeInView(inner: Locator) {
  return inner.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return (
      r.height > 0 &&
      r.top >= -0.5 &&
      r.left >= -0.5 &&
      r.bottom <= innerHeight + 0.5 &&
      r.right <= innerWidth + 0.5
    );
  });
}
