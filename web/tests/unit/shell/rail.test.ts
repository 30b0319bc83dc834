import { describe, expect, it } from "vitest";
import {
  badgeText,
  isRailItemActive,
  railItems,
  reportsAllowed,
} from "$lib/shell/rail";
import type { Capabilities } from "$lib/commands/types";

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
