// The navigation rail: which entries the work mode and the capabilities allow, and which one is current.

import type { IconName } from "$lib/icons";
import type { Capabilities, Staff } from "$lib/commands/types";

export type RailIcon = Extract<
  IconName,
  | "plus"
  | "tables"
  | "kitchen"
  | "menu"
  | "stock"
  | "staff"
  | "gift"
  | "accounts"
  | "expense"
  | "queue"
  | "day"
  | "report"
  | "settings"
>;

export interface RailItem {
  path: string;
  label: string;
  icon: RailIcon;
  exact?: boolean;
}

interface Rule extends RailItem {
  shown: (c: RailContext) => boolean;
}

export interface RailContext {
  mode: "tezgah" | "masa";
  caps: Capabilities;
  cashier: Staff | null;
}

/** Reports are allowed by the head office unless the logged-in cashier's own permission is switched off. */
export function reportsAllowed(
  caps: Capabilities,
  cashier: Staff | null,
): boolean {
  return caps.cap_reports && cashier?.can_reports !== false;
}

const always = () => true;
const reports = (c: RailContext) => reportsAllowed(c.caps, c.cashier);

const rules: Rule[] = [
  {
    path: "/pos",
    label: "Yeni Sipariş",
    icon: "plus",
    exact: true,
    shown: (c) => c.mode === "tezgah",
  },
  {
    path: "/pos/masalar",
    label: "Masalar",
    icon: "tables",
    shown: (c) => c.mode === "masa",
  },
  {
    path: "/pos/mutfak",
    label: "Mutfak",
    icon: "kitchen",
    shown: (c) => c.mode === "masa",
  },
  { path: "/pos/urunler", label: "Ürünler", icon: "menu", shown: always },
  {
    path: "/pos/stok",
    label: "Stok",
    icon: "stock",
    shown: (c) => c.caps.cap_stock,
  },
  {
    path: "/pos/personel",
    label: "Personel",
    icon: "staff",
    shown: (c) => c.caps.cap_discount,
  },
  {
    path: "/pos/bedelsiz",
    label: "Bedelsiz",
    icon: "gift",
    shown: (c) => c.caps.cap_discount,
  },
  { path: "/pos/cari", label: "Cari", icon: "accounts", shown: always },
  { path: "/pos/gider", label: "Gider", icon: "expense", shown: reports },
  { path: "/pos/sira", label: "Sıra", icon: "queue", shown: always },
  { path: "/pos/gun", label: "Gün", icon: "day", shown: reports },
  { path: "/pos/rapor", label: "Rapor", icon: "report", shown: reports },
  { path: "/pos/ayarlar", label: "Ayarlar", icon: "settings", shown: always },
];

export function railItems(context: RailContext): RailItem[] {
  return rules
    .filter((r) => r.shown(context))
    .map(({ shown: _shown, ...item }) => item);
}

export function isRailItemActive(item: RailItem, path: string): boolean {
  return item.exact ? path === item.path : path.startsWith(item.path);
}

/** The low-stock badge: nothing at 0, "99+" above 99. */
export function badgeText(count: number): string | null {
  if (count <= 0) return null;
  return count > 99 ? "99+" : String(count);
}
