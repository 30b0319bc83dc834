// The desktop shell's own facilities (the self-updater, restart) live under /ipc/shell/, answered like commands.

import { listen } from "./events";

export interface FoundUpdate {
  version: string;
  currentVersion?: string | null;
  notes?: string | null;
}

export type UpdateProgress =
  | { event: "Started"; contentLength?: number | null }
  | { event: "Progress"; chunkLength: number }
  | { event: "Finished" };

export interface Updater {
  /** The update on offer, or null when the program is current. */
  check(): Promise<FoundUpdate | null>;
  downloadAndInstall(
    update: FoundUpdate,
    onProgress: (p: UpdateProgress) => void,
  ): Promise<void>;
  relaunch(): Promise<void>;
}

async function shellCall<T>(path: string, body: unknown = {}): Promise<T> {
  let response: Response;
  try {
    response = await fetch(`/ipc/shell/${path}`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
      credentials: "same-origin",
      cache: "no-store",
    });
  } catch (e) {
    throw `ipc: ${e instanceof Error ? e.message : String(e)}`;
  }
  if (!response.ok) throw `ipc: HTTP ${response.status}`;
  const answer = (await response.json().catch(() => null)) as {
    ok?: T;
    err?: unknown;
  } | null;
  if (answer && "err" in answer)
    throw typeof answer.err === "string" ? answer.err : String(answer.err);
  if (answer && "ok" in answer) return answer.ok as T;
  throw "ipc: malformed answer";
}

export const shellUpdater: Updater = {
  check: () => shellCall<FoundUpdate | null>("updater/check"),
  async downloadAndInstall(update, onProgress) {
    const stop = listen<UpdateProgress>("updater:progress", onProgress);
    try {
      await shellCall<void>("updater/install", { version: update.version });
    } finally {
      stop();
    }
  },
  relaunch: () => shellCall<void>("restart"),
};

/** The running program's version, from the shell's application context. */
export const appVersion = () => shellCall<string>("app/version");

/** Opens a web address with the system's link handler. */
export const openUrl = (url: string) => shellCall<void>("open/url", { url });

/** Opens a file with the system's handler for its kind. */
export const openPath = (path: string) =>
  shellCall<void>("open/path", { path });
