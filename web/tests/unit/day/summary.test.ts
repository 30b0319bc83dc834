// The day summary a manager shares: its text and its image's sections.

import { describe, expect, it } from "vitest";
import {
  imageHeight,
  imageSections,
  summaryFileName,
  summaryText,
} from "$lib/day/summary";
import { day, report } from "./fixtures";

describe("the day summary", () => {
  it("of an open day has no counted cash line", () => {
    expect(
      summaryText({ report, zNo: 4, expected: 549.5, counted: null }),
    ).toBe(
      [
        "📋 Gün Sonu Özeti",
        "🗓 2026-12-16  ·  Z-4",
        "",
        "💰 CİRO",
        "Brüt satış: 180,00 TL",
        "İade: −10,00 TL",
        "Net ciro: 170,00 TL",
        "Sipariş: 3",
        "",
        "💳 TAHSİLAT",
        "Nakit: 50,00 TL",
        "Kart: 130,00 TL",
        "",
        "🧾 KASA",
        "Beklenen nakit: 549,50 TL",
        "Cari nakit tahsilat: 20,00 TL",
        "",
        "🏆 EN ÇOK SATAN",
        "1. Ayran — 4 adet · 60,00 TL",
        "2. Adana — 1 adet · 120,00 TL",
        "",
        "— Tavolin Vodadez",
      ].join("\n"),
    );
  });

  it("of a closed day has one", () => {
    const text = summaryText({
      report,
      zNo: 4,
      expected: 549.5,
      counted: 549,
    });
    expect(text).toContain(
      "Beklenen nakit: 549,50 TL\nSayılan nakit: 549,00 TL\n",
    );
  });

  it("of an empty day keeps the revenue and the count", () => {
    expect(
      summaryText({
        report: { day: "2026-12-16" },
        zNo: null,
        expected: 0,
        counted: null,
      }),
    ).toBe(
      [
        "📋 Gün Sonu Özeti",
        "🗓 2026-12-16",
        "",
        "💰 CİRO",
        "Brüt satış: 0,00 TL",
        "Sipariş: 0",
        "",
        "🧾 KASA",
        "",
        "— Tavolin Vodadez",
      ].join("\n"),
    );
  });

  it.each([
    // sections: CİRO 4 lines, TAHSİLAT 2, KASA 2, EN ÇOK SATAN 2
    [
      "a full day",
      { report, zNo: 4, expected: 549.5, counted: null },
      150 + (46 + 160 + 22) + (46 + 80 + 22) * 3 + 84,
    ],
    // CİRO 3 lines (no refund), KASA 2 (with the counted cash)
    [
      "an empty closed day",
      { report: {}, zNo: 1, expected: 0, counted: 0 },
      150 + (46 + 120 + 22) + (46 + 80 + 22) + 84,
    ],
  ])("image of %s is as tall as its sections", (_n, input, height) => {
    expect(imageHeight(imageSections(input))).toBe(height);
  });

  it.each([
    ["2026-12-16", 3, "gun-sonu-2026-12-16-Z3.png"],
    ["2026-12-16", null, "gun-sonu-2026-12-16.png"],
  ])("file of %s, Z %s", (d, z, name) => {
    expect(summaryFileName(d, z)).toBe(name);
  });
});
