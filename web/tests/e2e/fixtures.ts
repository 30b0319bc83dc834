import { test as base, expect, type Page } from "@playwright/test";
import { spawn, type ChildProcess } from "node:child_process";
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";

export type Program = {
  /** The one-time address the program printed: http://127.0.0.1:PORT/?t=TOKEN */
  address: string;
  /** http://127.0.0.1:PORT */
  origin: string;
  /** The program's data folder (its database is sorvata_pos.db there), for fixtures written straight into it. */
  dataDir: string;
  /** Stops the program and starts it again in the same HOME; `address` and `origin` then name the new one.
   * `whileStopped` runs between the two, for changes to the program's files. */
  restart: (whileStopped?: () => void | Promise<void>) => Promise<void>;
};

const binary = resolve(
  process.env.TAVOLIN_HEADLESS ??
    join(
      import.meta.dirname,
      "../../../build/test/app/headless/tavolin-headless",
    ),
);

const cloudSimBinary = resolve(
  process.env.TAVOLIN_CLOUD_SIM ??
    join(
      import.meta.dirname,
      "../../../build/test/tools/cloud-sim/tavolin-cloud-sim",
    ),
);

// Starts the local cloud stand-in, approving every pairing code at once, and waits for the address it prints.
async function startCloudSim(): Promise<{
  url: string;
  stop: () => Promise<void>;
}> {
  if (!existsSync(cloudSimBinary))
    throw new Error(
      `tavolin-cloud-sim not found at ${cloudSimBinary} (set TAVOLIN_CLOUD_SIM)`,
    );
  const child = spawn(cloudSimBinary, [], {
    env: { PATH: process.env.PATH, CLOUD_SIM_AUTO_APPROVE: "1" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const url = await firstLine(
    child,
    /^tavolin-cloud-sim: (http:\/\/127\.0\.0\.1:\d+)$/,
    "tavolin-cloud-sim",
  );
  return { url, stop: () => stopChild(child) };
}

// Waits for the first stdout line that matches and answers its first group.
function firstLine(
  child: ChildProcess,
  pattern: RegExp,
  name: string,
): Promise<string> {
  const stderr: string[] = [];
  child.stderr!.on("data", (chunk) => stderr.push(String(chunk)));
  return new Promise<string>((ok, fail) => {
    const timer = setTimeout(
      () =>
        fail(new Error(`${name}: no address within 15 s\n${stderr.join("")}`)),
      15_000,
    );
    const lines = createInterface({ input: child.stdout! });
    lines.on("line", (line) => {
      const m = pattern.exec(line);
      if (m) {
        clearTimeout(timer);
        ok(m[1]);
      }
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      fail(
        new Error(
          `${name} ended (${code}) before printing its address\n${stderr.join("")}`,
        ),
      );
    });
  });
}

async function stopChild(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((done) => child.once("exit", done));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), 5_000);
  await ended;
  clearTimeout(timer);
}

// Starts tavolin-headless in a private HOME and waits for the address it prints. A paired device gets what pairing
// leaves behind before the start: a config.json and a device token in the owner-only fallback file (in the older
// plain form the program still reads), so `has_config` answers true without a cloud. With `cloudUrl` the program
// pairs against that address instead of the build's default.
async function startProgram(
  paired: boolean,
  cloudUrl: string | null,
): Promise<{
  program: Program;
  stop: () => Promise<void>;
}> {
  if (!existsSync(binary))
    throw new Error(
      `tavolin-headless not found at ${binary} (set TAVOLIN_HEADLESS)`,
    );
  const home = mkdtempSync(join(tmpdir(), "tavolin-e2e-"));
  const xdg = {
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_RUNTIME_DIR: join(home, "run"),
  };
  for (const dir of Object.values(xdg))
    mkdirSync(dir, { recursive: true, mode: 0o700 });
  if (paired) {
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
  }
  const env: NodeJS.ProcessEnv = {
    PATH: process.env.PATH,
    LANG: "C.UTF-8",
    HOME: home,
    ...xdg,
  };
  if (cloudUrl) env.TAVOLIN_CLOUD_URL = cloudUrl;
  const launch = async () => {
    const child: ChildProcess = spawn(binary, [], {
      env,
      stdio: ["ignore", "pipe", "pipe"],
    });
    const address = await firstLine(
      child,
      /^Tavolin UI: (http:\/\/127\.0\.0\.1:\d+\/\?t=\S+)$/,
      "tavolin-headless",
    );
    return { child, address };
  };
  let running = await launch();

  const dataDir = join(xdg.XDG_CONFIG_HOME, "Tavolin/Vodadez/config");
  const program: Program = {
    address: running.address,
    origin: new URL(running.address).origin,
    dataDir,
    restart: async (whileStopped) => {
      await stopChild(running.child);
      await whileStopped?.();
      running = await launch();
      program.address = running.address;
      program.origin = new URL(running.address).origin;
    },
  };
  const stop = async () => {
    await stopChild(running.child);
    rmSync(home, { recursive: true, force: true });
  };
  return { program, stop };
}

type Health = {
  /** A console error matching `pattern` is expected by this test. */
  allow: (pattern: RegExp) => void;
};

type Violation = {
  directive: string;
  blockedURI: string;
  sample: string;
  page: string;
};

export const test = base.extend<
  { violations: Violation[]; health: Health },
  {
    program: Program;
    paired: boolean;
    cloud: boolean;
    cloudUrl: string | null;
    own: string;
  }
>({
  // A file that needs a paired device says `test.use({ paired: true })`; it then runs in a worker of its own.
  paired: [false, { scope: "worker", option: true }],

  // A file that pairs through the wizard says `test.use({ cloud: true })`: the program then talks to a local
  // cloud stand-in that approves every code.
  cloud: [false, { scope: "worker", option: true }],

  // A file whose steps must not meet another file's state (staff, settings, bills) names itself here: it then gets
  // a worker, and so a program, of its own.
  own: ["", { scope: "worker", option: true }],

  // The stand-in's address (its pages and /sim/ routes) when `cloud` is on; it outlives the program.
  cloudUrl: [
    async ({ cloud }, use) => {
      const sim = cloud ? await startCloudSim() : null;
      try {
        await use(sim?.url ?? null);
      } finally {
        await sim?.stop();
      }
    },
    { scope: "worker" },
  ],

  program: [
    async ({ paired, cloudUrl, own: _own }, use) => {
      const { program, stop } = await startProgram(paired, cloudUrl);
      try {
        await use(program);
      } finally {
        await stop();
      }
    },
    { scope: "worker" },
  ],

  // Every test fails on a content-security-policy violation of any page it opened.
  violations: [
    async ({ page }, use) => {
      const violations: Violation[] = [];
      await page.exposeBinding(
        "__tavolinPolicyViolation",
        (_source, v: Violation) => {
          violations.push(v);
        },
      );
      await page.addInitScript(() => {
        document.addEventListener("securitypolicyviolation", (e) => {
          (
            window as unknown as Record<string, (v: unknown) => void>
          ).__tavolinPolicyViolation({
            directive: e.violatedDirective,
            blockedURI: e.blockedURI,
            sample: e.sample,
            page: location.href,
          });
        });
      });
      await use(violations);
      expect(violations, "content security policy violations").toEqual([]);
    },
    { auto: true },
  ],

  // Every test fails on an error in the page's console or an /ipc/ answer of 400 or more. The event stream is
  // cut by every navigation; that is no fault. A test that provokes an error on purpose allows it by its text.
  health: [
    async ({ page }, use) => {
      const faults: string[] = [];
      const allowed: RegExp[] = [];
      page.on("console", (m) => {
        if (m.type() === "error")
          faults.push(`console: ${m.text()} (${m.location().url})`);
      });
      page.on("pageerror", (e) => faults.push(`page: ${e.message}`));
      page.on("response", (r) => {
        const url = new URL(r.url());
        if (url.pathname.startsWith("/ipc/") && r.status() >= 400)
          faults.push(`${r.status()} ${url.pathname}`);
      });
      await use({ allow: (pattern) => void allowed.push(pattern) });
      expect(
        faults.filter((f) => !allowed.some((p) => p.test(f))),
        "console errors and failed /ipc/ answers",
      ).toEqual([]);
    },
    { auto: true },
  ],
});

export { expect };

/** Calls one of the program's commands from the page (which holds the session cookie); throws its error text. */
export async function call<T = unknown>(
  page: Page,
  name: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  const answer = await page.evaluate(
    async ([n, a]) => {
      const r = await fetch(`/ipc/invoke/${n}`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(a),
      });
      return r.json();
    },
    [name, args] as const,
  );
  if ("err" in answer) throw new Error(`${name}: ${answer.err}`);
  return answer.ok as T;
}
