// The shell's start order. The program refuses guarded commands while the screen is locked, so the start-up
// reads wait for the first read of the cashier session and, in PIN mode, for a login; each later unlock reads
// them again, because another cashier may have changed the settings meanwhile.

import { device, pos } from "$lib/commands/api";
import { dedupeRequest } from "$lib/commands/dedupe";
import type { Config } from "$lib/commands/types";
import { announceAppReady } from "$lib/shell/app-ready";
import { missingDatabase } from "$lib/startup/missing-database";
import { loadBusinesses } from "$lib/stores/business.svelte";
import {
  capabilitiesStore,
  loadCapabilities,
} from "$lib/stores/capabilities.svelte";
import { loadDay } from "$lib/stores/day.svelte";
import {
  homeRoute,
  refreshSettings,
  setPosMode,
  setSettingsValue,
} from "$lib/stores/settings.svelte";
import {
  isLocked,
  loadStaffSession,
  onStaffSessionChange,
} from "$lib/stores/staff-session.svelte";
import { refreshSync } from "$lib/stores/sync.svelte";

export const shellState = $state({
  /** The cashier session has been read once (or its read failed): the page may mount unless locked. */
  sessionRead: false,
  lowStock: 0,
  failedPrints: 0,
  printerTarget: null as string | null,
});

/** The route's page mounts only when the start-up reads are allowed to run. */
export function pageMayMount(): boolean {
  return shellState.sessionRead && !isLocked();
}

export const hasConfig = () =>
  dedupeRequest("has_config", () => device.hasConfig<boolean>(), 800);

export async function readLowStock(): Promise<void> {
  if (!capabilitiesStore.cap_stock) {
    shellState.lowStock = 0;
    return;
  }
  try {
    const rows = await pos.stockLow<unknown[]>();
    shellState.lowStock = Array.isArray(rows) ? rows.length : 0;
  } catch {
    // Keep the last count.
  }
}

export async function readFailedPrints(): Promise<void> {
  try {
    const n = await pos.printFailuresToday<number>();
    shellState.failedPrints = typeof n === "number" ? n : 0;
  } catch {
    // Keep the last count.
  }
}

/** Settings and mode, target, sync, capabilities, then the counts, day and businesses without waiting. */
export async function startupReads(): Promise<void> {
  try {
    const settings = await refreshSettings();
    setPosMode(settings?.pos_mode === "masa" ? "masa" : "tezgah");
  } catch {
    setSettingsValue(null);
  }
  device
    .getConfig<Config | null>()
    .then((c) => (shellState.printerTarget = c?.target ?? null))
    .catch(() => {});
  refreshSync().catch(() => {});
  await loadCapabilities();
  void readLowStock();
  void readFailedPrints();
  void loadDay();
  void loadBusinesses();
}

/** Where a start or an unlock leaves "/" and the counter page without `hizli`; null when it stays. */
export function startRedirect(pathname: string, search: string): string | null {
  const home = homeRoute();
  if (pathname === "/") return home;
  if (pathname === "/pos" && !new URLSearchParams(search).has("hizli"))
    return home === pathname ? null : home;
  return null;
}

export interface StartHooks {
  location(): { pathname: string; search: string };
  goto(path: string): Promise<unknown>;
  /** Subscriptions, polls and update checks: once, after the first reads. */
  startOnce(): void;
}

/**
 * Runs the start-up; answers false when the device went to the wizard, and `waiting` when it went to the screen of
 * a start without a database. The returned stop ends the watch.
 */
export async function startShell(
  hooks: StartHooks,
): Promise<{ paired: boolean; waiting?: boolean; stop: () => void }> {
  let paired = false;
  try {
    paired = (await hasConfig()) === true;
  } catch {
    paired = false;
  }
  announceAppReady();
  if (!paired) {
    await hooks.goto("/onboarding");
    return { paired, stop: () => {} };
  }
  await loadStaffSession();
  shellState.sessionRead = true;
  // A start that found no database stays on its own screen, with nothing read and no home screen opened behind
  // it, until the operator restores one or chooses an empty one; the next page then starts the shell again.
  if (await missingDatabase()) {
    await hooks.goto("/veritabani");
    return { paired, waiting: true, stop: () => {} };
  }

  let started = false;
  let running: Promise<void> | null = null;
  const afterUnlock = () => {
    running ??= (async () => {
      await startupReads();
      if (!started) {
        started = true;
        hooks.startOnce();
      }
      const { pathname, search } = hooks.location();
      const to = startRedirect(pathname, search);
      if (to && to !== pathname) await hooks.goto(to);
    })().finally(() => (running = null));
    return running;
  };

  let wasLocked = isLocked();
  const stop = onStaffSessionChange(() => {
    const locked = isLocked();
    if (wasLocked && !locked) void afterUnlock();
    wasLocked = locked;
  });
  if (!wasLocked) await afterUnlock();
  return { paired, stop };
}
