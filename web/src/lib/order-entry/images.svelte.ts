// Product pictures: paths announced by "menu:image-ready" win over the menu's cached path.

import { listen } from "$lib/commands/events";

const ready = $state<Record<number, string>>({});
let started = false;

/** Starts the one listener of this web view; a second start does nothing. */
export function startImageListener(): void {
  if (started) return;
  started = true;
  try {
    listen<{ id?: number; path?: string }>("menu:image-ready", (p) => {
      if (
        p &&
        typeof p.id === "number" &&
        typeof p.path === "string" &&
        p.path !== ""
      )
        ready[p.id] = p.path;
    });
  } catch {
    // No event stream (outside the program): the menu's own paths are used.
    started = false;
  }
}

/** Whether the page is served by the program (its files and pictures come from it). */
function insideShell(): boolean {
  return !import.meta.env?.DEV;
}

/** The program serves cached pictures under /asset/: the whole file path as one encoded segment. */
export function assetUrl(path: string): string {
  return "/asset/" + encodeURIComponent(path);
}

export function productImageSrc(item: {
  id: number;
  image_local: string | null;
  image_url: string | null;
}): string | null {
  if (insideShell()) {
    const local = ready[item.id] ?? item.image_local;
    return local ? assetUrl(local) : null;
  }
  return item.image_url || null;
}
