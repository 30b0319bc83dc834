import { test, expect } from "./fixtures";
import { databaseOf, fakePrinter, keep, openTable, prepare } from "./helpers";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { deflateSync } from "node:zlib";

// A paired device whose picture cache already holds one product's picture, as an earlier image run left it.
test.use({
  paired: true,
  own: "pictures",
  viewport: { width: 1366, height: 768 },
});

// A small PNG of one colour.
function png(width: number, height: number, rgb: [number, number, number]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf: Buffer) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const out = Buffer.alloc(8 + data.length + 4);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // truecolour
  const row = Buffer.concat([
    Buffer.from([0]),
    Buffer.from(Array.from({ length: width }, () => rgb).flat()),
  ]);
  const pixels = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(pixels)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

test("the product grid shows a cached picture and the letter mark for a picture whose file is gone", async ({
  page,
  program,
  health,
}, info) => {
  test.setTimeout(60_000);
  // The tile of the missing file asks for it once and gets the route's 404.
  health.allow(/Failed to load resource.*404/);
  const printer = await fakePrinter();
  try {
    await prepare(page, program, printer.port(), [
      ["Ayran", 20],
      ["Kola", 35],
    ]);
    const home = resolve(program.dataDir, "../../../..");
    const folder = join(home, ".cache/com.tavolin.vodadez/urun-gorsel");
    mkdirSync(folder, { recursive: true });
    const picture = join(folder, "0123456789abcdef0123-1.png");
    writeFileSync(picture, png(120, 90, [214, 120, 40]));
    execFileSync("sqlite3", [
      databaseOf(program),
      `UPDATE menu_items SET image_local = '${picture}' WHERE name = 'Ayran';
       UPDATE menu_items SET image_local = '${join(folder, "silinmis-1.png")}' WHERE name = 'Kola';`,
    ]);

    await openTable(page, program, "5", "2");
    const ayran = page.getByRole("button", { name: /Ayran/ });
    const kola = page.getByRole("button", { name: /Kola/ });
    await expect(ayran.locator("img")).toBeVisible();
    await expect
      .poll(() =>
        ayran
          .locator("img")
          .evaluate(
            (img: HTMLImageElement) => img.complete && img.naturalWidth,
          ),
      )
      .toBe(120);
    await expect(kola.locator("img")).toHaveCount(0);
    await expect(kola.getByText("KO", { exact: true })).toBeVisible();
    await keep(page, info, "urun-gorselleri");
  } finally {
    await printer.close();
  }
});
