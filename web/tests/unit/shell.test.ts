import { describe, expect, it } from "vitest";
import {
  badgeText,
  isRailItemActive,
  railItems,
  reportsAllowed,
} from "$lib/shell/rail";
import { deviceLabel, initials, twoLetters } from "$lib/shell/identity";
import {
  backspace,
  bufferDisplay,
  bufferValue,
  startBuffer,
  typeDigit,
  typePoint,
  type KeypadBuffer,
} from "$lib/shell/keypad";
import { inkFor, readableChip, contrastRatio, parseColour } from "$lib/colours";
import { relativeTime } from "$lib/time";
import { announcementText, pickVoice } from "$lib/speech";
import type { Capabilities, PosSettings } from "$lib/commands/types";

const caps = (over: Partial<Capabilities> = {}): Capabilities => ({
  cap_reports: true,
  cap_stock: true,
  cap_menu_edit: true,
  cap_discount: true,
  cap_void: true,
  ...over,
});
const cashier = (can_reports: boolean | null) => ({
  id: 1,
  name: "Ayşe",
  role: "kasiyer",
  can_reports,
});

describe("the rail", () => {
  const labels = (...a: Parameters<typeof railItems>) =>
    railItems(...a).map((i) => i.label);

  it.each([
    [
      "counter mode, everything allowed",
      { mode: "tezgah", caps: caps(), cashier: null },
      [
        "Yeni Sipariş",
        "Ürünler",
        "Stok",
        "Personel",
        "Bedelsiz",
        "Cari",
        "Gider",
        "Sıra",
        "Gün",
        "Rapor",
        "Ayarlar",
      ],
    ],
    [
      "table mode",
      { mode: "masa", caps: caps(), cashier: null },
      [
        "Masalar",
        "Mutfak",
        "Ürünler",
        "Stok",
        "Personel",
        "Bedelsiz",
        "Cari",
        "Gider",
        "Sıra",
        "Gün",
        "Rapor",
        "Ayarlar",
      ],
    ],
    [
      "no stock, no discount",
      {
        mode: "tezgah",
        caps: caps({ cap_stock: false, cap_discount: false }),
        cashier: null,
      },
      [
        "Yeni Sipariş",
        "Ürünler",
        "Cari",
        "Gider",
        "Sıra",
        "Gün",
        "Rapor",
        "Ayarlar",
      ],
    ],
    [
      "reports on, but not for this cashier",
      { mode: "tezgah", caps: caps(), cashier: cashier(false) },
      [
        "Yeni Sipariş",
        "Ürünler",
        "Stok",
        "Personel",
        "Bedelsiz",
        "Cari",
        "Sıra",
        "Ayarlar",
      ],
    ],
    [
      "reports off by the head office",
      {
        mode: "masa",
        caps: caps({ cap_reports: false }),
        cashier: cashier(true),
      },
      [
        "Masalar",
        "Mutfak",
        "Ürünler",
        "Stok",
        "Personel",
        "Bedelsiz",
        "Cari",
        "Sıra",
        "Ayarlar",
      ],
    ],
  ] as const)("%s", (_name, context, expected) => {
    expect(labels(context as never)).toEqual(expected);
  });

  it("a cashier with the default permission may see reports", () => {
    expect(reportsAllowed(caps(), cashier(null))).toBe(true);
  });

  it("highlights /pos only on its own path and the others on their subpaths", () => {
    const items = railItems({ mode: "tezgah", caps: caps(), cashier: null });
    const active = (path: string) =>
      items.filter((i) => isRailItemActive(i, path)).map((i) => i.label);
    expect(active("/pos")).toEqual(["Yeni Sipariş"]);
    expect(active("/pos/42")).toEqual([]);
    expect(active("/pos/stok/sayim")).toEqual(["Stok"]);
  });

  it.each([
    [0, null],
    [7, "7"],
    [99, "99"],
    [100, "99+"],
  ])("a low-stock count of %d shows %s", (n, text) => {
    expect(badgeText(n)).toBe(text);
  });
});

describe("names", () => {
  it.each([
    ["", "?"],
    ["   ", "?"],
    ["ilker", "İL"],
    ["Ayşe Nur Yılmaz", "AY"],
    ["şule  çelik", "ŞÇ"],
  ])("initials of %j are %s", (name, text) => {
    expect(initials(name)).toBe(text);
  });

  it("the avatar shows two letters or OP", () => {
    expect(twoLetters("irem")).toBe("İR");
    expect(twoLetters(null)).toBe("OP");
  });

  it.each([
    [{ restaurant_name: "  Köşe Kafe " }, "cashier", "Köşe Kafe"],
    [{ restaurant_name: " " }, "kitchen", "Mutfak"],
    [null, "cashier", "Kasa / Tezgah"],
    [null, "bar-2", "bar-2"],
    [null, null, "Cihaz"],
  ])("the device label of %j and %s", (settings, target, label) => {
    expect(deviceLabel(settings as PosSettings | null, target)).toBe(label);
  });
});

describe("the numeric keypad", () => {
  const run = (start: KeypadBuffer, keys: string) =>
    [...keys].reduce(
      (b, k) =>
        k === "," ? typePoint(b) : k === "<" ? backspace(b) : typeDigit(b, k),
      start,
    );

  it.each([
    ["opening with 12.5 shows 12,5", startBuffer(12.5, true), "", "12,5", 12.5],
    [
      "the first key replaces the shown value",
      startBuffer(12.5, true),
      "3",
      "3",
      3,
    ],
    [
      "without decimals the whole part is shown",
      startBuffer(12.5, false),
      "",
      "12",
      12,
    ],
    [
      "ten digits keep the first nine",
      startBuffer(0, false),
      "1234567890",
      "123456789",
      123456789,
    ],
    ["a leading 0 is replaced", startBuffer(0, true), "07", "7", 7],
    ["backspace on 7 gives 0", startBuffer(7, false), "<", "0", 0],
    [
      "a point after a fresh value starts 0,",
      startBuffer(8, true),
      ",5",
      "0,5",
      0.5,
    ],
    ["a second point is ignored", startBuffer(0, true), "1,2,3", "1,23", 1.23],
    [
      "a point keeps nine digits",
      startBuffer(0, true),
      "12345678,99",
      "12345678,9",
      12345678.9,
    ],
    [
      "an unreadable start counts as 0",
      startBuffer(Number.NaN, true),
      "5",
      "5",
      5,
    ],
  ])("%s", (_name, start, keys, shown, value) => {
    const b = run(start, keys);
    expect(bufferDisplay(b)).toBe(shown);
    expect(bufferValue(b)).toBe(value);
  });
});

describe("colours", () => {
  it.each([
    ["#fff", [255, 255, 255]],
    [" 18181b ", [24, 24, 27]],
    ["#12345", null],
    ["red", null],
    [null, null],
  ])("%j reads as %j", (text, rgb) => {
    expect(parseColour(text)).toEqual(rgb);
  });

  it("picks white ink on dark colours and dark ink on light ones", () => {
    expect(inkFor("#18181b")).toBe("#ffffff");
    expect(inkFor("#fde047")).toBe("#1c1917");
    expect(inkFor("bozuk")).toBe("#1c1917");
  });

  it("darkens or lightens a chip until its ink is readable", () => {
    expect(readableChip(null)).toEqual({
      background: "transparent",
      ink: "#1c1917",
    });
    for (const colour of ["#ff0000", "#22c55e", "#777777", "#3b82f6"]) {
      const chip = readableChip(colour);
      expect(
        contrastRatio(parseColour(chip.background)!, parseColour(chip.ink)!),
        colour,
      ).toBeGreaterThanOrEqual(4.5);
    }
  });
});

describe("texts", () => {
  const now = Date.parse("2024-05-10T12:00:00Z");
  it.each([
    [null, "-"],
    ["2024-05-10T12:00:30Z", "0sn önce"],
    ["2024-05-10T11:59:01Z", "59sn önce"],
    ["2024-05-10T11:58:00Z", "2dk önce"],
    ["2024-05-10T09:00:00Z", "3sa önce"],
    ["2024-05-06T12:00:00Z", "4gün önce"],
  ])("relative time of %s", (t, text) => {
    expect(relativeTime(t, now)).toBe(text);
  });

  it.each([
    [
      [
        { name: "Adana Kebap", qty: 1 },
        { name: "Ayran", qty: 2 },
      ],
      " Ali ",
      7,
      "Yeni sipariş. Ali. Adana Kebap, 2 Ayran.",
    ],
    [[{ name: "Çay", qty: 3 }], "", 12, "Yeni sipariş. 12 numara. 3 Çay."],
    [[{ name: "Çay", qty: 1 }], null, null, "Yeni sipariş. Çay."],
  ])("announces %j", (lines, name, queueNo, text) => {
    expect(announcementText(lines, name, queueNo)).toBe(text);
  });

  it("prefers the Turkish voice Ahmet, then a voice that is not female", () => {
    const v = (name: string, lang = "tr-TR") =>
      ({ name, lang, voiceURI: name }) as SpeechSynthesisVoice;
    expect(pickVoice([v("Emel"), v("Ahmet"), v("Anna", "de-DE")])?.name).toBe(
      "Ahmet",
    );
    expect(pickVoice([v("Emel"), v("Yelda female"), v("Cem")])?.name).toBe(
      "Cem",
    );
    expect(pickVoice([v("Emel")])?.name).toBe("Emel");
    expect(pickVoice([v("Anna", "de-DE")])).toBeNull();
  });
});
