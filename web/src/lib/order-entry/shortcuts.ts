// The order-entry panel's keyboard shortcuts, decided from the key and where the focus is.

export type FocusKind = "text" | "button" | "other";

export type ShortcutAction =
  | "leave-field"
  | "search"
  | "toggle-help"
  | "escape"
  | "prev-category"
  | "next-category"
  | "checkout"
  | "toggle-cart";

export interface KeyLike {
  key: string;
  ctrlKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
}

export interface ShortcutContext {
  locked: boolean;
  checkoutOpen: boolean;
  quickOpen: boolean;
  focus: FocusKind;
  hasLines: boolean;
}

/** What a key does on the panel, or null when it is left to the page. */
export function shortcutFor(
  e: KeyLike,
  ctx: ShortcutContext,
): ShortcutAction | null {
  if (e.ctrlKey || e.altKey || e.metaKey) return null;
  if (ctx.locked || ctx.checkoutOpen || ctx.quickOpen) return null;
  if (ctx.focus === "text") return e.key === "Escape" ? "leave-field" : null;
  switch (e.key) {
    case "/":
      return "search";
    case "?":
      return "toggle-help";
    case "Escape":
      return "escape";
    case "ArrowUp":
    case "[":
      return "prev-category";
    case "ArrowDown":
    case "]":
      return "next-category";
    case "F2":
      return ctx.hasLines ? "checkout" : null;
    case "Enter":
      return ctx.hasLines && ctx.focus !== "button" ? "checkout" : null;
    case "+":
      return ctx.hasLines ? "toggle-cart" : null;
    default:
      return null;
  }
}

/** Text fields, list boxes and editable elements keep their keys; buttons and links keep Enter. */
export function focusKindOf(el: Element | null): FocusKind {
  if (!el) return "other";
  const tag = el.tagName;
  if (tag === "TEXTAREA" || tag === "SELECT") return "text";
  if (tag === "INPUT") {
    const type = ((el as HTMLInputElement).type || "text").toLowerCase();
    return ["button", "submit", "reset", "checkbox", "radio"].includes(type)
      ? "button"
      : "text";
  }
  if ((el as HTMLElement).isContentEditable) return "text";
  const role = el.getAttribute("role");
  if (role === "listbox" || role === "textbox" || role === "combobox")
    return "text";
  if (
    tag === "BUTTON" ||
    tag === "A" ||
    role === "button" ||
    role === "link" ||
    role === "tab"
  )
    return "button";
  return "other";
}

export const SHORTCUT_HELP: ReadonlyArray<readonly [string, string]> = [
  ["/", "Ürün ara"],
  ["↑ / ↓", "Kategori gez"],
  ["F2 / Enter", "Ödeme/Fiş ekranını aç"],
  ["+", "Sepeti aç/kapat"],
  ["Esc", "Kapat / odağı bırak"],
  ["?", "Bu yardımı aç/kapat"],
];
