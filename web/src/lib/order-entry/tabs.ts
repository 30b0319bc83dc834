// The category tab bar: its tabs and its keyboard movement.

import type { IconName } from "$lib/icons";
import { activeCategories, type MenuCategory } from "./menu";

export interface CategoryTab {
  /** null = "Tümü". */
  id: number | null;
  name: string;
  station: string | null;
}

export function categoryTabs(
  categories: readonly MenuCategory[],
  showAll = true,
): CategoryTab[] {
  const tabs: CategoryTab[] = activeCategories(categories).map((c) => ({
    id: c.id,
    name: c.name,
    station: c.station,
  }));
  return showAll ? [{ id: null, name: "Tümü", station: null }, ...tabs] : tabs;
}

/** The tab that takes the keyboard focus: the active one when shown, else the first. */
export function focusTabIndex(
  tabs: readonly CategoryTab[],
  active: number | null,
): number {
  const at = tabs.findIndex((t) => t.id === active);
  return at >= 0 ? at : 0;
}

/** The tab a key moves to, wrapping around; null for other keys. */
export function tabKeyTarget(
  key: string,
  index: number,
  count: number,
): number | null {
  if (count === 0) return null;
  switch (key) {
    case "ArrowLeft":
    case "ArrowUp":
      return (index - 1 + count) % count;
    case "ArrowRight":
    case "ArrowDown":
      return (index + 1) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}

export function stationIcon(station: string | null | undefined): IconName {
  switch (station) {
    case "kitchen":
      return "pan";
    case "bar":
      return "glass";
    case "dessert":
      return "cake";
    default:
      return "plate";
  }
}
