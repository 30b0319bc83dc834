// The print agent as the connection and advanced tabs watch it: the status (and counters) read on entry and every
// 5 seconds while the tab is shown, and the pause switch.

import { device } from "$lib/commands/api";
import { friendlyError } from "$lib/commands/errors";
import { agentStates } from "$lib/labels";
import { showToast } from "$lib/stores/toasts.svelte";

export interface AgentStatus {
  state: { state: string; message?: string; since?: string };
  api_connected: boolean;
  last_poll_at: string | null;
  last_poll_error: string | null;
  printer_ready: boolean;
  last_printer_error: string | null;
  has_config: boolean;
}

export interface AgentStats {
  jobs_printed_today: number;
  jobs_failed_today: number;
  jobs_printed_total: number;
  jobs_failed_total: number;
  agent_started_at: string | null;
}

export function agentStateLabel(status: AgentStatus | null): string {
  const s = status?.state?.state;
  return s ? (agentStates[s] ?? s) : "…";
}

export const isPaused = (status: AgentStatus | null) =>
  status?.state?.state === "paused";

export class AgentWatch {
  status = $state<AgentStatus | null>(null);
  stats = $state<AgentStats | null>(null);
  /** A pause, resume or restart is running. */
  running = $state(false);
  #timer: ReturnType<typeof setInterval> | null = null;
  #withStats: boolean;

  constructor(withStats: boolean) {
    this.#withStats = withStats;
  }

  async refresh(): Promise<void> {
    const reads: Promise<void>[] = [
      device
        .getStatus<AgentStatus>()
        .then((s) => void (this.status = s ?? null))
        .catch(() => {}),
    ];
    if (this.#withStats)
      reads.push(
        device
          .getStats<AgentStats>()
          .then((s) => void (this.stats = s ?? null))
          .catch(() => {}),
      );
    await Promise.all(reads);
  }

  start(): void {
    this.stop();
    void this.refresh();
    this.#timer = setInterval(() => void this.refresh(), 5000);
  }

  stop(): void {
    if (this.#timer) clearInterval(this.#timer);
    this.#timer = null;
  }

  /** Runs one agent command, shows `done` or the failure's text, then reads the status again. */
  async act(work: () => Promise<unknown>, done: string): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      await work();
      showToast("ok", done);
    } catch (e) {
      showToast("err", friendlyError(e));
    } finally {
      this.running = false;
    }
    await this.refresh();
  }

  /** Pauses a running agent or resumes a paused one. */
  togglePause(resumed: string, paused: string): Promise<void> {
    return isPaused(this.status)
      ? this.act(() => device.resumeAgent(), resumed)
      : this.act(() => device.pauseAgent(), paused);
  }
}
