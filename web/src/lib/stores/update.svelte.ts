// The self-update state. The shell's updater is reached through the `Updater` bridge.

import { friendlyError } from "$lib/commands/errors";
import {
  shellUpdater,
  type FoundUpdate,
  type Updater,
} from "$lib/commands/shell";

export type UpdatePhase =
  | "idle"
  | "checking"
  | "available"
  | "downloading"
  | "installing"
  | "ready"
  | "error";

export const updateStore = $state<{
  phase: UpdatePhase;
  version: string | null;
  currentVersion: string | null;
  notes: string | null;
  downloaded: number;
  contentLength: number;
  deferred: boolean;
  error: string | null;
}>({
  phase: "idle",
  version: null,
  currentVersion: null,
  notes: null,
  downloaded: 0,
  contentLength: 0,
  deferred: false,
  error: null,
});

let updater: Updater = shellUpdater;
let found: FoundUpdate | null = null;
let checking = false;

/** Replaces the updater bridge (tests). */
export function setUpdater(next: Updater): void {
  updater = next;
}

const installing = () =>
  updateStore.phase === "downloading" || updateStore.phase === "installing";

export async function checkForUpdate({
  silent = true,
}: { silent?: boolean } = {}): Promise<boolean> {
  if (checking || installing()) return updateStore.phase === "available";
  checking = true;
  updateStore.error = null;
  if (!silent) updateStore.phase = "checking";
  try {
    const update = await updater.check();
    if (update) {
      found = update;
      updateStore.version = update.version;
      updateStore.currentVersion = update.currentVersion ?? null;
      updateStore.notes = update.notes ?? null;
      updateStore.deferred = false;
      updateStore.downloaded = 0;
      updateStore.contentLength = 0;
      updateStore.phase = "available";
      return true;
    }
    updateStore.phase = "idle";
    return false;
  } catch (err) {
    if (!silent) {
      updateStore.phase = "error";
      updateStore.error = friendlyError(err);
    }
    return false;
  } finally {
    checking = false;
  }
}

export async function installUpdate(): Promise<void> {
  if (!found || checking || installing()) return;
  updateStore.phase = "downloading";
  updateStore.downloaded = 0;
  updateStore.contentLength = 0;
  try {
    await updater.downloadAndInstall(found, (event) => {
      if (event.event === "Started") {
        updateStore.contentLength = event.contentLength ?? 0;
        updateStore.downloaded = 0;
      } else if (event.event === "Progress")
        updateStore.downloaded += event.chunkLength;
      else if (event.event === "Finished") updateStore.phase = "installing";
    });
    updateStore.phase = "ready";
    await updater.relaunch();
  } catch (err) {
    updateStore.phase = "error";
    updateStore.error = friendlyError(err);
  }
}

export function deferUpdate(): void {
  updateStore.deferred = true;
}

export function updateProgress(): number {
  if (updateStore.contentLength <= 0) return 0;
  return Math.min(
    100,
    Math.round((updateStore.downloaded / updateStore.contentLength) * 100),
  );
}

export function shouldOfferUpdate(): boolean {
  return (
    !updateStore.deferred &&
    ["available", "downloading", "installing", "ready"].includes(
      updateStore.phase,
    )
  );
}

let checksStarted = false;

export function startUpdateChecks(periodMs = 3_600_000): void {
  if (checksStarted) return;
  checksStarted = true;
  void checkForUpdate({ silent: true });
  setInterval(() => void checkForUpdate({ silent: true }), periodMs);
}
