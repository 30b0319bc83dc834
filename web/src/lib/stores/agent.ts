// The print agent's events, as the shell and the printer views read them.

import { listen } from "$lib/commands/events";

export type AgentUiEvent =
  | { type: "status-changed"; status: string }
  | { type: "job-received"; id: string; jobType: string; target: string }
  | { type: "job-printed"; id: string; duration_ms: number }
  | { type: "job-failed"; id: string; error: string };

type Payload = Record<string, unknown>;

/** Hands every agent event to `handler`; answers the function that ends all four subscriptions. */
export function subscribeAgentEvents(
  handler: (event: AgentUiEvent) => void,
): () => void {
  const str = (v: unknown) =>
    typeof v === "string" ? v : v === undefined || v === null ? "" : String(v);
  const stops = [
    listen<Payload>("agent:status-changed", (p) =>
      handler({ type: "status-changed", status: str(p?.status) }),
    ),
    listen<Payload>("agent:job-received", (p) =>
      handler({
        type: "job-received",
        id: str(p?.id),
        jobType: str(p?.type),
        target: str(p?.target),
      }),
    ),
    listen<Payload>("agent:job-printed", (p) =>
      handler({
        type: "job-printed",
        id: str(p?.id),
        duration_ms: Number(p?.duration_ms) || 0,
      }),
    ),
    listen<Payload>("agent:job-failed", (p) =>
      handler({ type: "job-failed", id: str(p?.id), error: str(p?.error) }),
    ),
  ];
  return () => stops.forEach((stop) => stop());
}
