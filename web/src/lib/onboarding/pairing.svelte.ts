// The pairing step's state machine: start a device-code login, count the code down, poll for approval.

import { friendlyError } from "$lib/commands/errors";

export interface LoginStart {
  userCode: string;
  verificationUri: string;
  verificationUriComplete: string;
  expiresIn: number;
  interval: number;
}

export interface LoginPoll {
  status: "pending" | "done" | "denied" | "expired" | string;
  target?: string | null;
}

export interface PairingCommands {
  start: (host: string, deviceName: string | null) => Promise<LoginStart>;
  poll: () => Promise<LoginPoll>;
  cancel: () => Promise<unknown>;
}

export const EXPIRED = "Kodun süresi doldu. Yeniden başlatın.";
export const DENIED = "Bağlantı reddedildi.";

export class Pairing {
  state = $state<"idle" | "waiting" | "done">("idle");
  info = $state<LoginStart | null>(null);
  secondsLeft = $state(0);
  failures = $state(0);
  error = $state("");
  success = $state("");
  starting = $state(false);

  #countdown: ReturnType<typeof setInterval> | null = null;
  #poll: ReturnType<typeof setTimeout> | null = null;
  #finish: ReturnType<typeof setTimeout> | null = null;

  readonly commands: PairingCommands;
  readonly host: string;
  readonly ondone: (target: string | null) => void;

  constructor(
    commands: PairingCommands,
    host: string,
    ondone: (target: string | null) => void,
  ) {
    this.commands = commands;
    this.host = host;
    this.ondone = ondone;
  }

  async start(deviceName: string): Promise<void> {
    if (this.starting || this.state !== "idle") return;
    this.starting = true;
    this.error = "";
    this.success = "";
    try {
      const name = deviceName.trim();
      const info = await this.commands.start(
        this.host,
        name === "" ? null : name,
      );
      this.#stopTimers();
      this.info = info;
      this.state = "waiting";
      this.secondsLeft = info.expiresIn;
      this.failures = 0;
      this.#countdown = setInterval(() => this.#tick(), 1000);
      this.#schedulePoll();
    } catch (e) {
      this.error = friendlyError(e);
    } finally {
      this.starting = false;
    }
  }

  /** "Vazgeç / Yeniden başlat", and leaving the step while a code is out. */
  cancel(): void {
    if (this.state !== "waiting") return;
    this.#stopTimers();
    this.commands.cancel().catch(() => {});
    this.state = "idle";
    this.info = null;
    this.error = "";
  }

  dispose(): void {
    this.cancel();
    this.#stopTimers();
    if (this.#finish) clearTimeout(this.#finish);
  }

  #tick(): void {
    this.secondsLeft = Math.max(0, this.secondsLeft - 1);
    if (this.secondsLeft === 0) this.#toIdle(EXPIRED);
  }

  #schedulePoll(): void {
    if (this.#poll) clearTimeout(this.#poll);
    const seconds = Math.max(2, this.info?.interval ?? 0);
    this.#poll = setTimeout(() => void this.#runPoll(), seconds * 1000);
  }

  async #runPoll(): Promise<void> {
    this.#poll = null;
    if (this.state !== "waiting") return;
    let answer: LoginPoll;
    try {
      answer = await this.commands.poll();
    } catch (e) {
      if (this.state !== "waiting") return;
      this.failures += 1;
      if (this.failures >= 3) this.error = friendlyError(e);
      this.#schedulePoll();
      return;
    }
    if (this.state !== "waiting") return;
    this.failures = 0;
    this.error = "";
    switch (answer.status) {
      case "pending":
        this.#schedulePoll();
        return;
      case "done": {
        this.#stopTimers();
        const target = answer.target ?? null;
        this.state = "done";
        this.success = `Bağlandı: ${target ?? ""}. Cihaz anahtarı güvenli olarak kaydedildi.`;
        this.#finish = setTimeout(() => this.ondone(target), 300);
        return;
      }
      case "denied":
        this.#toIdle(DENIED);
        return;
      case "expired":
        this.#toIdle(EXPIRED);
        return;
      default:
        this.#schedulePoll();
    }
  }

  #toIdle(error: string): void {
    this.#stopTimers();
    this.state = "idle";
    this.info = null;
    this.error = error;
  }

  #stopTimers(): void {
    if (this.#countdown) clearInterval(this.#countdown);
    if (this.#poll) clearTimeout(this.#poll);
    this.#countdown = null;
    this.#poll = null;
  }
}
