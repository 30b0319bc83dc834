// Open dialogs, newest last. Escape closes the topmost only; each new dialog is layered above the others.

interface Entry {
  close: () => void;
}

const stack: Entry[] = [];

export function pushDialog(entry: Entry): { layer: number; pop: () => void } {
  stack.push(entry);
  if (stack.length === 1) {
    window.addEventListener("keydown", onKey, true);
    document.body.style.overflow = "hidden";
  }
  return {
    layer: 110 + stack.length,
    pop() {
      const at = stack.indexOf(entry);
      if (at >= 0) stack.splice(at, 1);
      if (stack.length === 0) {
        window.removeEventListener("keydown", onKey, true);
        document.body.style.overflow = "";
      }
    },
  };
}

export function isTopDialog(entry: Entry): boolean {
  return stack[stack.length - 1] === entry;
}

function onKey(e: KeyboardEvent): void {
  if (e.key !== "Escape" || stack.length === 0) return;
  e.preventDefault();
  e.stopPropagation();
  stack[stack.length - 1].close();
}

const focusableSelector =
  'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(
    root.querySelectorAll<HTMLElement>(focusableSelector),
  ).filter((el) => !el.hasAttribute("inert"));
}

/** Keeps Tab and Shift+Tab inside `root`. */
export function trapTab(e: KeyboardEvent, root: HTMLElement): void {
  if (e.key !== "Tab") return;
  const items = focusables(root);
  if (items.length === 0) {
    e.preventDefault();
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  const current = document.activeElement as HTMLElement | null;
  if (e.shiftKey && (current === first || !root.contains(current))) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (current === last || !root.contains(current))) {
    e.preventDefault();
    first.focus();
  }
}
