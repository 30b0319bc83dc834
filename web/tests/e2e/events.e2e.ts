import { test, expect } from "@playwright/test";
import { spawn, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";

// The program's start-up with a print-agent stand-in: each line written to it is reported from a runtime worker
// as a failed print job, through the same outlet and event stream the print agent uses.
const probe = resolve(
  process.env.TAVOLIN_EVENT_PROBE ??
    join(
      import.meta.dirname,
      "../../../build/test/tests/app/setup/ui_event_probe",
    ),
);

async function startProbe(): Promise<{
  child: ChildProcess;
  address: string;
  stop: () => Promise<void>;
}> {
  if (!existsSync(probe))
    throw new Error(
      `ui_event_probe not found at ${probe} (set TAVOLIN_EVENT_PROBE)`,
    );
  const home = mkdtempSync(join(tmpdir(), "tavolin-events-"));
  const xdg = {
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_RUNTIME_DIR: join(home, "run"),
  };
  for (const dir of Object.values(xdg))
    mkdirSync(dir, { recursive: true, mode: 0o700 });
  const child = spawn(probe, [], {
    env: { PATH: process.env.PATH, LANG: "C.UTF-8", HOME: home, ...xdg },
    stdio: ["pipe", "pipe", "pipe"],
  });
  const address = await new Promise<string>((ok, fail) => {
    const timer = setTimeout(
      () => fail(new Error("no address within 15 s")),
      15_000,
    );
    createInterface({ input: child.stdout! }).on("line", (line) => {
      const m = /^Tavolin UI: (http:\/\/127\.0\.0\.1:\d+\/\?t=\S+)$/.exec(line);
      if (m) {
        clearTimeout(timer);
        ok(m[1]);
      }
    });
    child.once("exit", (code) =>
      fail(new Error(`ui_event_probe ended (${code})`)),
    );
  });
  const stop = async () => {
    const ended = new Promise((done) => child.once("exit", done));
    child.stdin!.end();
    await ended;
    rmSync(home, { recursive: true, force: true });
  };
  return { child, address, stop };
}

test("an event reported on a worker thread reaches the subscribed page", async ({
  page,
}) => {
  const { child, address, stop } = await startProbe();
  try {
    await page.goto(address);
    // Subscribed first: events are not kept for a page that listens later.
    await page.evaluate(
      () =>
        new Promise<void>((opened, failed) => {
          const es = new EventSource("/ipc/events");
          const seen: unknown[] = [];
          (window as unknown as { __jobFailed: unknown[] }).__jobFailed = seen;
          es.addEventListener("agent:job-failed", (e) =>
            seen.push(JSON.parse((e as MessageEvent).data)),
          );
          es.onopen = () => opened();
          es.onerror = () => failed(new Error("event stream refused"));
        }),
    );
    child.stdin!.write("Kağıt bitti — yeniden deneyin\n");
    await expect
      .poll(() =>
        page.evaluate(
          () => (window as unknown as { __jobFailed: unknown[] }).__jobFailed,
        ),
      )
      .toEqual([{ id: -1, error: "Kağıt bitti — yeniden deneyin" }]);
  } finally {
    await stop();
  }
});
