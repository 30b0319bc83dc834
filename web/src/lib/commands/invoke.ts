// The thin bridge to the program's commands: one POST per call, answered with {"ok": value} or {"err": text}.

import { markProgramGone } from "$lib/shell/restart.svelte";

export type InvokeArgs = Record<string, unknown>;

function failureText(value: unknown): string {
  if (typeof value === "string") return value;
  if (
    value &&
    typeof value === "object" &&
    typeof (value as { message?: unknown }).message === "string"
  ) {
    return (value as { message: string }).message;
  }
  return String(value);
}

/** Calls a command; resolves with its result, rejects with the failure's text. */
export async function invoke<T = unknown>(
  name: string,
  args: InvokeArgs = {},
): Promise<T> {
  let response: Response;
  try {
    response = await fetch(`/ipc/invoke/${encodeURIComponent(name)}`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(args),
      credentials: "same-origin",
      cache: "no-store",
    });
  } catch (e) {
    markProgramGone();
    throw `ipc: ${failureText(e)}`;
  }
  // The session this tab was given ended: the program started again.
  if (response.status === 401) markProgramGone();
  if (!response.ok) throw `ipc: HTTP ${response.status}`;

  let body: unknown;
  try {
    body = await response.json();
  } catch {
    throw "ipc: malformed answer";
  }
  if (body && typeof body === "object") {
    if ("err" in body) throw failureText((body as { err: unknown }).err);
    if ("ok" in body) return (body as { ok: T }).ok;
  }
  throw "ipc: malformed answer";
}
