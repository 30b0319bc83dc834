import { afterEach, describe, expect, it, vi } from "vitest";
import {
  focusKindOf,
  shortcutFor,
  type ShortcutContext,
} from "$lib/order-entry/shortcuts";

afterEach(() => {
  vi.useRealTimers();
});

describe("keyboard shortcuts", () => {
  const ctx: ShortcutContext = {
    locked: false,
    checkoutOpen: false,
    quickOpen: false,
    focus: "other",
    hasLines: true,
  };

  it.each([
    ["/", {}, "search"],
    ["?", {}, "toggle-help"],
    ["Escape", {}, "escape"],
    ["ArrowUp", {}, "prev-category"],
    ["[", {}, "prev-category"],
    ["ArrowDown", {}, "next-category"],
    ["]", {}, "next-category"],
    ["F2", {}, "checkout"],
    ["F2", { hasLines: false }, null],
    ["Enter", {}, "checkout"],
    ["Enter", { focus: "button" }, null],
    ["Enter", { hasLines: false }, null],
    ["+", {}, "toggle-cart"],
    ["+", { hasLines: false }, null],
    ["/", { focus: "text" }, null],
    ["Enter", { focus: "text" }, null],
    ["Escape", { focus: "text" }, "leave-field"],
    ["/", { locked: true }, null],
    ["F2", { checkoutOpen: true }, null],
    ["/", { quickOpen: true }, null],
    ["x", {}, null],
  ] as const)("%s with %o → %s", (key, over, action) => {
    expect(shortcutFor({ key }, { ...ctx, ...over })).toBe(action);
  });

  it.each(["ctrlKey", "altKey", "metaKey"] as const)(
    "ignores keys with %s",
    (mod) => {
      expect(shortcutFor({ key: "/", [mod]: true }, ctx)).toBeNull();
    },
  );

  const el = (
    tagName: string,
    attrs: Record<string, string> = {},
    extra: Record<string, unknown> = {},
  ) =>
    ({
      tagName,
      getAttribute: (n: string) => attrs[n] ?? null,
      ...extra,
    }) as unknown as Element;

  it.each([
    [el("INPUT", {}, { type: "text" }), "text"],
    [el("INPUT", {}, { type: "search" }), "text"],
    [el("INPUT", {}, { type: "checkbox" }), "button"],
    [el("TEXTAREA"), "text"],
    [el("SELECT"), "text"],
    [el("DIV", {}, { isContentEditable: true }), "text"],
    [el("DIV", { role: "listbox" }), "text"],
    [el("BUTTON"), "button"],
    [el("A"), "button"],
    [el("DIV"), "other"],
    [null, "other"],
  ])("focus on %o counts as %s", (target, kind) => {
    expect(focusKindOf(target)).toBe(kind);
  });
});
