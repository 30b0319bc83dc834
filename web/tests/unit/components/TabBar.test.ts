import { describe, expect, it } from "vitest";
import TabBar from "$lib/components/TabBar.svelte";
import { html, visible } from "./fixtures";

describe("components as rendered", () => {
  it("a tab bar shows counts and marks the active tab", () => {
    const out = html(TabBar, {
      tabs: [
        { id: "all", label: "Tümü", count: 3 },
        { id: 7, label: "İçecekler", count: 1 },
      ],
      active: 7,
      onselect: () => {},
    });
    expect(visible(out)).toBe("Tümü (3) İçecekler (1)");
    expect(out.indexOf('aria-pressed="true"')).toBeGreaterThan(
      out.indexOf("Tümü (3)"),
    );
  });
});
