import { test as base, expect } from "@playwright/test";
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";

export type Program = {
  /** The one-time address the program printed: http://127.0.0.1:PORT/?t=TOKEN */
  address: string;
  /** http://127.0.0.1:PORT */
  origin: string;
};

const binary = resolve(
  process.env.TAVOLIN_HEADLESS ??
    join(import.meta.dirname, "../../../build/test/app/headless/tavolin-headless"),
);

// Starts tavolin-headless in a private HOME and waits for the address it prints.
async function startProgram(): Promise<{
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
  const env: NodeJS.ProcessEnv = {
    PATH: process.env.PATH,
    LANG: "C.UTF-8",
    HOME: home,
    ...xdg,
  };
  const child: ChildProcess = spawn(binary, [], {
    env,
    stdio: ["ignore", "pipe", "pipe"],
  });
  const stderr: string[] = [];
  child.stderr!.on("data", (chunk) => stderr.push(String(chunk)));

  const address = await new Promise<string>((ok, fail) => {
    const timer = setTimeout(
      () => fail(new Error(`no address within 15 s\n${stderr.join("")}`)),
      15_000,
    );
    const lines = createInterface({ input: child.stdout! });
    lines.on("line", (line) => {
      const m = /^Tavolin UI: (http:\/\/127\.0\.0\.1:\d+\/\?t=\S+)$/.exec(line);
      if (m) {
        clearTimeout(timer);
        ok(m[1]);
      }
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      fail(
        new Error(
          `tavolin-headless ended (${code}) before printing its address\n${stderr.join("")}`,
        ),
      );
    });
  });

  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const ended = new Promise((done) => child.once("exit", done));
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 5_000);
      await ended;
      clearTimeout(timer);
    }
    rmSync(home, { recursive: true, force: true });
  };
  return { program: { address, origin: new URL(address).origin }, stop };
}

type Violation = {
  directive: string;
  blockedURI: string;
  sample: string;
  page: string;
};

export const test = base.extend<
  { violations: Violation[] },
  { program: Program }
>({
  program: [
    async ({}, use) => {
      const { program, stop } = await startProgram();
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
});

export { expect };
