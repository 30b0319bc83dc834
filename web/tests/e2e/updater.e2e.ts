import { test, expect } from "@playwright/test";
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import {
  createHash,
  createPrivateKey,
  generateKeyPairSync,
  randomBytes,
  sign,
  type KeyObject,
} from "node:crypto";
import {
  chmodSync,
  copyFileSync,
  existsSync,
  linkSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readlinkSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { createServer, type Server } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { keep } from "./helpers";

// A self-updating install made from the test build, a fake update feed on loopback and packages signed with the
// marked test key of tests/support (or another key). The program must come back on the new version folder.

const binary = resolve(
  process.env.TAVOLIN_HEADLESS ??
    join(
      import.meta.dirname,
      "../../../build/test/app/headless/tavolin-headless",
    ),
);

// The build trusts the test key only when configured so (scripts/test does).
function buildTrustsTestKey(): boolean {
  const cache = join(dirname(binary), "../../CMakeCache.txt");
  return (
    existsSync(cache) &&
    /^TAVOLIN_TEST_UPDATE_KEY:BOOL=ON$/m.test(readFileSync(cache, "utf8"))
  );
}

// TEST KEY, the same as tests/support/update_packages.hpp: signs test packages and nothing else.
const TEST_SEED = Buffer.from(
  "5445535420555044415445204b4559202d206e6f7420666f722072656c656173",
  "hex",
);
const TEST_KEY_ID = Buffer.from("7465737420206b79", "hex");

function testKey(): KeyObject {
  return createPrivateKey({
    key: Buffer.concat([
      Buffer.from("302e020100300506032b657004220420", "hex"),
      TEST_SEED,
    ]),
    format: "der",
    type: "pkcs8",
  });
}

/** Base64 of a minisign signature file (the prehashed form) of `bytes`. */
function minisign(
  bytes: Buffer,
  comment: string,
  key: KeyObject,
  keyId: Buffer,
): string {
  const hash = createHash("blake2b512").update(bytes).digest();
  const signature = sign(null, hash, key);
  const global = sign(
    null,
    Buffer.concat([signature, Buffer.from(comment)]),
    key,
  );
  const file =
    "untrusted comment: signature from tavolin test key\n" +
    Buffer.concat([Buffer.from("ED"), keyId, signature]).toString("base64") +
    `\ntrusted comment: ${comment}\n` +
    global.toString("base64") +
    "\n";
  return Buffer.from(file).toString("base64");
}

/** <root>/versions/0.9.2/bin/tavolin-headless and <root>/current, as `cmake --install` lays them out. */
function makeInstall(root: string): string {
  const bin = join(root, "versions/0.9.2/bin");
  mkdirSync(bin, { recursive: true });
  const exe = join(bin, "tavolin-headless");
  try {
    linkSync(binary, exe);
  } catch {
    copyFileSync(binary, exe);
    chmodSync(exe, 0o755);
  }
  symlinkSync("versions/0.9.2", join(root, "current"));
  return exe;
}

/** The package of version 0.9.3: a program that marks its start and runs the build's program. */
function makePackage(work: string, realExe: string): Buffer {
  const stage = join(work, "stage");
  mkdirSync(join(stage, "0.9.3/bin"), { recursive: true });
  const script = join(stage, "0.9.3/bin/tavolin-headless");
  writeFileSync(
    script,
    `#!/bin/sh\ntouch "$(dirname "$0")/../started"\nexec "${realExe}" "$@"\n`,
  );
  chmodSync(script, 0o755);
  const out = join(work, "tavolin-0.9.3.tar.gz");
  execFileSync("tar", ["-czf", out, "-C", stage, "0.9.3"]);
  return readFileSync(out);
}

/** The feed: the manifest for 0.9.2 and the package, sent in two halves a while apart. */
async function startFeed(pkg: Buffer, signature: string) {
  let port = 0;
  const server: Server = createServer((req, res) => {
    if (req.url === "/dozadid/updates/linux/x86_64/0.9.2") {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(
        JSON.stringify({
          version: "0.9.3",
          notes: "Sıra ekranı iyileştirmeleri",
          pub_date: "2026-12-01T10:00:00Z",
          url: `http://127.0.0.1:${port}/packages/tavolin-0.9.3.tar.gz`,
          signature,
        }),
      );
    } else if (req.url === "/packages/tavolin-0.9.3.tar.gz") {
      res.writeHead(200, {
        "Content-Type": "application/octet-stream",
        "Content-Length": pkg.length,
      });
      const half = Math.floor(pkg.length / 2);
      res.write(pkg.subarray(0, half));
      setTimeout(() => res.end(pkg.subarray(half)), 2500);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", () => ok()));
  port = (server.address() as { port: number }).port;
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise<void>((ok) => server.close(() => ok())),
  };
}

/** Starts the installed program, paired, in a private HOME; answers its address. */
async function startInstalled(exe: string, home: string, feedUrl: string) {
  const xdg = {
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_RUNTIME_DIR: join(home, "run"),
  };
  for (const dir of Object.values(xdg))
    mkdirSync(dir, { recursive: true, mode: 0o700 });
  const config = join(xdg.XDG_CONFIG_HOME, "Tavolin/Vodadez/config");
  mkdirSync(config, { recursive: true, mode: 0o700 });
  writeFileSync(
    join(config, "config.json"),
    JSON.stringify({
      api_base: "http://127.0.0.1:9",
      target: "cashier",
      printer: { type: "dry_run" },
    }),
    { mode: 0o600 },
  );
  writeFileSync(join(config, "device_token.secret"), "e2e-cihaz-jetonu", {
    mode: 0o600,
  });
  const child: ChildProcess = spawn(exe, [], {
    env: {
      PATH: process.env.PATH,
      LANG: "C.UTF-8",
      HOME: home,
      TAVOLIN_UPDATE_URL: feedUrl,
      ...xdg,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const address = await new Promise<string>((ok, fail) => {
    const timer = setTimeout(() => fail(new Error("no address")), 20_000);
    createInterface({ input: child.stdout! }).on("line", (line) => {
      const m = /^Tavolin UI: (\S+)$/.exec(line);
      if (m) {
        clearTimeout(timer);
        ok(m[1]);
      }
    });
  });
  child.stderr!.resume();
  return { child, address, addressFile: join(config, "ui-address") };
}

async function stop(child: ChildProcess) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((done) => child.once("exit", done));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), 5_000);
  await ended;
  clearTimeout(timer);
}

test.describe("the self-updater of a per-user install", () => {
  test.skip(
    !buildTrustsTestKey(),
    "the build does not trust the test key (configure with -DTAVOLIN_TEST_UPDATE_KEY=ON)",
  );
  test.setTimeout(90_000);

  let work = "";
  test.beforeEach(() => {
    work = mkdtempSync(join(tmpdir(), "tavolin-update-e2e-"));
  });
  test.afterEach(() => rmSync(work, { recursive: true, force: true }));

  test("installs a package signed with the key and comes back on the new version folder", async ({
    page,
  }, info) => {
    const root = join(work, "install");
    const exe = makeInstall(root);
    const pkg = makePackage(work, exe);
    const feed = await startFeed(
      pkg,
      minisign(
        pkg,
        "timestamp:1765000000\tfile:tavolin-0.9.3.tar.gz\tversion:0.9.3",
        testKey(),
        TEST_KEY_ID,
      ),
    );
    const program = await startInstalled(exe, join(work, "home"), feed.url);
    try {
      await page.goto(program.address);
      const badge = page.getByRole("button", {
        name: "Güncelleme",
        exact: true,
      });
      await expect(badge).toBeVisible({ timeout: 15_000 });
      await page.goto(new URL("/pos/ayarlar", program.address).toString());
      await page.getByRole("tab", { name: "Güncellemeler" }).click();
      await expect(page.getByText("Yeni sürüm 0.9.3 mevcut")).toBeVisible();
      await expect(page.getByText("Sıra ekranı iyileştirmeleri")).toBeVisible();
      await page.setViewportSize({ width: 1366, height: 768 });
      await keep(page, info, "update-offered-1366x768");
      const before = readFileSync(program.addressFile, "utf8");
      await page
        .getByRole("button", { name: "İndir ve Yeniden Başlat" })
        .click();
      await expect(
        page.locator(".offer p", { hasText: "İndiriliyor…" }),
      ).toHaveText(/^İndiriliyor…\s+\d+%$/);
      await keep(page, info, "update-downloading-1366x768");
      await expect
        .poll(() => readFileSync(program.addressFile, "utf8"), {
          timeout: 30_000,
        })
        .not.toBe(before);
      expect(readlinkSync(join(root, "current"))).toBe("versions/0.9.3");
      expect(existsSync(join(root, "versions/0.9.3/started"))).toBe(true);
      expect(
        existsSync(join(root, "versions/0.9.2/bin/tavolin-headless")),
      ).toBe(true);
      expect(
        existsSync(
          join(
            work,
            "home/.cache/com.tavolin.vodadez/updates/tavolin-0.9.3.tar.gz",
          ),
        ),
      ).toBe(false);
      await page.goto(readFileSync(program.addressFile, "utf8").trim());
      await expect(page.locator("h1")).toBeVisible();
    } finally {
      await stop(program.child);
      await feed.close();
    }
  });

  test("a package signed by another key is refused and nothing changes", async ({
    page,
  }, info) => {
    const root = join(work, "install");
    const exe = makeInstall(root);
    const pkg = makePackage(work, exe);
    const other = generateKeyPairSync("ed25519").privateKey;
    const feed = await startFeed(
      pkg,
      minisign(
        pkg,
        "timestamp:1765000000\tfile:tavolin-0.9.3.tar.gz\tversion:0.9.3",
        other,
        randomBytes(8),
      ),
    );
    const program = await startInstalled(exe, join(work, "home"), feed.url);
    try {
      await page.goto(program.address);
      await page.goto(new URL("/pos/ayarlar", program.address).toString());
      await page.getByRole("tab", { name: "Güncellemeler" }).click();
      await page.getByRole("button", { name: "Güncelleme Kontrol Et" }).click();
      await page
        .getByRole("button", { name: "İndir ve Yeniden Başlat" })
        .click();
      await expect(
        page.getByText(
          /^Güncelleme kontrolü\/kurulumu başarısız: .*başka bir anahtarla imzalanmış/,
        ),
      ).toBeVisible({ timeout: 20_000 });
      await page.setViewportSize({ width: 1920, height: 1080 });
      await keep(page, info, "update-refused-1920x1080");
      expect(readlinkSync(join(root, "current"))).toBe("versions/0.9.2");
      expect(existsSync(join(root, "versions/0.9.3"))).toBe(false);
      expect(
        existsSync(
          join(
            work,
            "home/.cache/com.tavolin.vodadez/updates/tavolin-0.9.3.tar.gz",
          ),
        ),
      ).toBe(false);
    } finally {
      await stop(program.child);
      await feed.close();
    }
  });
});
