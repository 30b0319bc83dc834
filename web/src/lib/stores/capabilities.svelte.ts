// The head office's capability flags; all on until the first successful read.

import { pos } from "$lib/commands/api";
import type { Capabilities } from "$lib/commands/types";

export const capabilitiesStore = $state<Capabilities>({
  cap_reports: true,
  cap_stock: true,
  cap_menu_edit: true,
  cap_discount: true,
  cap_void: true,
});

let loading: Promise<void> | null = null;

export function loadCapabilities(): Promise<void> {
  if (loading) return loading;
  loading = (async () => {
    try {
      const c = await pos.getCapabilities<Partial<Capabilities>>();
      for (const key of Object.keys(
        capabilitiesStore,
      ) as (keyof Capabilities)[]) {
        if (typeof c?.[key] === "boolean") capabilitiesStore[key] = c[key];
      }
    } catch {
      // Keep the previous flags.
    } finally {
      loading = null;
    }
  })();
  return loading;
}

export const capReports = () => capabilitiesStore.cap_reports;
export const capStock = () => capabilitiesStore.cap_stock;
export const capMenuEdit = () => capabilitiesStore.cap_menu_edit;
export const capDiscount = () => capabilitiesStore.cap_discount;
export const capVoid = () => capabilitiesStore.cap_void;
