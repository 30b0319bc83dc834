import { describe, expect, it } from "vitest";
import {
  categoryTabs,
  focusTabIndex,
  tabKeyTarget,
} from "$lib/order-entry/tabs";
import { categories } from "./fixtures";

describe("category movement", () => {
  it("offers Tümü first and hides inactive categories", () => {
    expect(categoryTabs(categories).map((t) => t.name)).toEqual([
      "Tümü",
      "Izgara",
      "İçecekler",
      "Tatlılar",
      "Eski",
    ]);
    expect(categoryTabs(categories, false).map((t) => t.id)).toEqual([
      2, 3, 1, 5,
    ]);
  });

  it.each([
    ["ArrowLeft", 0, 4],
    ["ArrowUp", 2, 1],
    ["ArrowRight", 4, 0],
    ["ArrowDown", 1, 2],
    ["Home", 3, 0],
    ["End", 0, 4],
    ["a", 0, null],
  ] as const)("tab key %s from %i wraps to %s", (key, from, to) => {
    expect(tabKeyTarget(key, from, 5)).toBe(to);
  });

  it("focuses the active tab, else the first", () => {
    const tabs = categoryTabs(categories);
    expect(focusTabIndex(tabs, 3)).toBe(2);
    expect(focusTabIndex(tabs, 4)).toBe(0);
    expect(focusTabIndex(tabs, null)).toBe(0);
  });
});
