// The counter's day gate: with no day open, the day is opened here with its opening float before selling starts.

import { friendlyError } from "$lib/commands/errors";

export interface DayOpeningDeps {
  dayOpen(a: { openingFloat: number; note: null }): Promise<unknown>;
  /** `true` after the day changed, so no earlier read answers. */
  loadDay: (fresh?: boolean) => Promise<unknown>;
  toast: (type: "ok" | "err", msg: string) => void;
}

export class DayOpening {
  busy = $state(false);
  #deps: DayOpeningDeps;

  constructor(deps: DayOpeningDeps) {
    this.#deps = deps;
  }

  async open(openingFloat: number): Promise<void> {
    if (this.busy || !Number.isFinite(openingFloat) || openingFloat < 0) return;
    this.busy = true;
    const d = this.#deps;
    try {
      await d.dayOpen({ openingFloat, note: null });
      await d.loadDay(true);
      d.toast("ok", "Gün açıldı — satış başlayabilir.");
    } catch (err) {
      d.toast("err", `Gün açılamadı: ${friendlyError(err)}`);
    } finally {
      this.busy = false;
    }
  }
}
