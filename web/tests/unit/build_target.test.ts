import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

// The desktop web view is Chromium 102, which has no CSS :has(); a rule using it would silently never match.
function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(svelte|css|html)$/.test(name) ? [path] : [];
  });
}

describe("styles for the desktop web view", () => {
  it("use no :has() selector", () => {
    const root = join(import.meta.dirname, "../../src");
    const files = [
      ...sources(root),
      ...sources(join(import.meta.dirname, "../../static")),
    ];
    expect(files.length).toBeGreaterThan(0);
    const offenders = files.filter((f) =>
      /:has\s*\(/.test(readFileSync(f, "utf8")),
    );
    expect(offenders).toEqual([]);
  });
});
