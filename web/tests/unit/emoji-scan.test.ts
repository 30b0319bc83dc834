import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";

// Pictograms are the icon module's SVG paths; the web view's fonts may lack emoji or draw them in colour.
const root = join(import.meta.dirname, "../../src");

const ranges: [number, number][] = [
  [0x2300, 0x23ff], // technical: ⌫ ⏱ ⏳
  [0x25a0, 0x25ff], // geometric shapes: ▦ ▾
  [0x2600, 0x27bf], // symbols and dingbats: ☰ ✎ ✕ ✓ ⚠
  [0x2b00, 0x2bff], // arrows and shapes: ⬆
  [0x1f000, 0x1faff], // pictographs
  [0xfe0f, 0xfe0f], // the emoji presentation selector
];
// Arrows drawn as pictograms; "→", "↑", "↓" and "↔" stay, as words of the operator's texts.
const singles = new Set([0x2190, 0x21ba, 0x21bb]);

// Texts that leave the screen or that the operator reads as a sign, kept as they stand.
const kept: { file: string; text: string }[] = [
  { file: "lib/stores/sync.svelte.ts", text: "⚠ Cihaz saati" },
  // The day summary goes to the clipboard and the messaging service, which draw them.
  ...[
    "📋 Gün Sonu Özeti",
    "💰 CİRO",
    "💳 TAHSİLAT",
    "🧾 KASA",
    "🏆 EN ÇOK SATAN",
  ].map((text) => ({ file: "lib/day/summary.ts", text })),
];

const isEmoji = (cp: number) =>
  singles.has(cp) || ranges.some(([a, b]) => cp >= a && cp <= b);

function files(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? files(join(dir, e.name)) : [join(dir, e.name)],
  );
}

function emojiFindings(path: string, source: string): string[] {
  const found: string[] = [];
  source.split("\n").forEach((line, i) => {
    if (kept.some((k) => path.endsWith(k.file) && line.includes(k.text)))
      return;
    for (const ch of line) {
      const cp = ch.codePointAt(0)!;
      if (isEmoji(cp))
        found.push(`${path}:${i + 1}: U+${cp.toString(16).toUpperCase()}`);
    }
  });
  return found;
}

describe("the drawn pictograms", () => {
  it("finds no emoji-range code point in web/src outside the kept texts", () => {
    const found = files(root)
      .filter((f) => /\.(svelte|ts|html|css)$/.test(f))
      .flatMap((f) =>
        emojiFindings(relative(root, f), readFileSync(f, "utf8")),
      );
    expect(found).toEqual([]);
  });

  it.each([
    ["a pictograph", "x.svelte", "<span>🍳</span>", 1],
    ["a dingbat close mark", "x.svelte", "<b>✕</b>", 1],
    ["a back arrow", "x.svelte", "← Geri", 1],
    ["an arrow inside a sentence", "x.ts", '"Ayarlar → Yazıcı"', 0],
    [
      "the kept clock-skew text",
      "lib/stores/sync.svelte.ts",
      "`⚠ Cihaz saati`",
      0,
    ],
    ["the same sign elsewhere", "lib/other.ts", "`⚠ Cihaz saati`", 1],
  ])("counts %s", (_name, path, text, count) => {
    expect(emojiFindings(path, text)).toHaveLength(count);
  });
});
