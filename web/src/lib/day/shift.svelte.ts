// The shift card: open, close (with the variance reason or the forced close over open bills), the X report and
// the handover to the next cashier. The commands come in as parameters.

import {
  friendlyError,
  isOpenTableSessions,
  isVarianceApproval,
} from "$lib/commands/errors";
import { formatMoney } from "$lib/money";
import { proposedFloat, type Shift, type ShiftXReport } from "./rules";

export interface ShiftCommands {
  shiftCurrent(): Promise<Shift | null>;
  shiftList(a: { daySessionId: number }): Promise<Shift[]>;
  staffList(a: {
    includeInactive: boolean;
  }): Promise<{ id: number; name: string }[]>;
  shiftOpen(a: { openingFloat: number; note: null }): Promise<unknown>;
  shiftClose(a: {
    countedCash: number;
    note: string | null;
    force: boolean;
    varianceReason: string | null;
    approverPin: string | null;
  }): Promise<{ over_short?: number | null } | null>;
  shiftXReport(): Promise<ShiftXReport>;
  printShiftReport(): Promise<unknown>;
  shiftHandover(a: {
    countedCash: number;
    note: string | null;
    newStaffPin: string;
    varianceReason: string | null;
    approverPin: string | null;
  }): Promise<{ opening_float?: number | null } | null>;
}

export interface ShiftDeps {
  commands: ShiftCommands;
  day: () => { id: number; opening_float?: unknown } | null;
  toast: (type: "ok" | "err", msg: string) => void;
  /** The page's reload of everything the day close reads. */
  onchanged: () => void;
  /** A handover logs the new cashier in. */
  staffChanged?: () => void;
}

const trimmedOrNull = (s: string) => s.trim() || null;

export class ShiftCardState {
  current = $state<Shift | null>(null);
  shifts = $state<Shift[]>([]);
  names = $state<Record<number, string>>({});
  openingFloat = $state(0);
  private proposal: number | null = null;
  /** What the card itself last put in the opening float: anything else there is the operator's. */
  private placed = 0;
  counted = $state(0);
  note = $state("");
  busy = $state<null | "open" | "close" | "x" | "print" | "handover">(null);
  /** The variance panel, remembering what it repeats. */
  variance = $state<null | {
    repeats: "close" | "handover";
    reason: string;
    pin: string;
    text: string;
  }>(null);
  openTables = $state<string | null>(null);
  handover = $state<null | { pin: string }>(null);
  /** The new cashier's PIN kept for a repeat after a variance refusal. */
  private handoverPin = "";
  xReport = $state<ShiftXReport | null>(null);

  constructor(private deps: ShiftDeps) {}

  nameOf(staffId: number | null | undefined): string | null {
    return staffId == null ? null : (this.names[staffId] ?? null);
  }

  async reload(): Promise<void> {
    const c = this.deps.commands;
    const day = this.deps.day();
    const [current, shifts] = await Promise.all([
      c.shiftCurrent().catch(() => null),
      day
        ? c.shiftList({ daySessionId: day.id }).catch(() => [] as Shift[])
        : Promise.resolve([] as Shift[]),
    ]);
    this.current = current ?? null;
    this.shifts = Array.isArray(shifts) ? shifts : [];
    if (Object.keys(this.names).length === 0) {
      try {
        const staff = await c.staffList({ includeInactive: true });
        this.names = Object.fromEntries(staff.map((s) => [s.id, s.name]));
      } catch {
        // Shifts show without names.
      }
    }
    if (!this.current) {
      const f = day?.opening_float;
      const proposal = proposedFloat(
        this.shifts,
        typeof f === "number" ? f : null,
      );
      // A reload that proposes the same, or one answering after the operator typed, keeps what was typed.
      if (proposal !== this.proposal && this.openingFloat === this.placed) {
        this.openingFloat = proposal;
        this.placed = proposal;
      }
      this.proposal = proposal;
    } else {
      this.proposal = null;
      // The field comes back only after this shift ends: it then takes that shift's proposal.
      this.placed = this.openingFloat;
    }
  }

  private changed() {
    void this.reload();
    this.deps.onchanged();
  }

  canOpen(): boolean {
    return (
      this.busy === null &&
      Number.isFinite(this.openingFloat) &&
      this.openingFloat >= 0
    );
  }

  async open(): Promise<void> {
    if (!this.canOpen()) return;
    this.busy = "open";
    try {
      await this.deps.commands.shiftOpen({
        openingFloat: this.openingFloat,
        note: null,
      });
      this.deps.toast("ok", "Vardiya açıldı.");
      this.changed();
    } catch (err) {
      this.deps.toast("err", `Vardiya açılamadı: ${friendlyError(err)}`);
    } finally {
      this.busy = null;
    }
  }

  private countedOk(): boolean {
    if (Number.isFinite(this.counted)) return true;
    this.deps.toast("err", "Sayılan nakit tutarını girin.");
    return false;
  }

  async close(
    force = false,
    varianceReason: string | null = null,
    approverPin: string | null = null,
  ): Promise<boolean> {
    if (this.busy !== null || !this.countedOk()) return false;
    this.busy = "close";
    try {
      const answer = await this.deps.commands.shiftClose({
        countedCash: this.counted,
        note: trimmedOrNull(this.note),
        force,
        varianceReason,
        approverPin,
      });
      this.deps.toast(
        "ok",
        `Vardiya kapatıldı. Fark: ${formatMoney(answer?.over_short ?? 0)}`,
      );
      this.counted = 0;
      this.note = "";
      this.openTables = null;
      this.changed();
      return true;
    } catch (err) {
      if (!force && isVarianceApproval(err)) {
        this.openVariance("close", varianceReason !== null, err);
      } else if (!force && isOpenTableSessions(err)) {
        this.openTables = friendlyError(err);
      } else {
        this.deps.toast("err", `Vardiya kapatılamadı: ${friendlyError(err)}`);
      }
      return false;
    } finally {
      this.busy = null;
    }
  }

  forceClose(): Promise<boolean> {
    return this.close(true, null, null);
  }

  /** A refusal of the repeat (a PIN still missing) keeps the typed reason and shows the new text. */
  private openVariance(
    repeats: "close" | "handover",
    repeat: boolean,
    err: unknown,
  ) {
    if (repeat && this.variance) this.variance.text = friendlyError(err);
    else
      this.variance = {
        repeats,
        reason: "",
        pin: "",
        text: friendlyError(err),
      };
  }

  cancelVariance() {
    this.variance = null;
  }

  async submitVariance(): Promise<void> {
    const v = this.variance;
    if (!v || this.busy !== null) return;
    const reason = v.reason.trim();
    if (!reason) {
      v.text = "Kasa farkı gerekçesi zorunlu.";
      return;
    }
    const pin = v.pin.trim() || null;
    const ok =
      v.repeats === "close"
        ? await this.close(false, reason, pin)
        : await this.sendHandover(reason, pin);
    if (ok) this.variance = null;
  }

  async takeX(): Promise<void> {
    if (this.busy !== null) return;
    this.busy = "x";
    try {
      this.xReport = await this.deps.commands.shiftXReport();
    } catch (err) {
      this.deps.toast("err", `X raporu alınamadı: ${friendlyError(err)}`);
    } finally {
      this.busy = null;
    }
  }

  async printX(): Promise<void> {
    if (this.busy !== null) return;
    this.busy = "print";
    try {
      await this.deps.commands.printShiftReport();
      this.deps.toast("ok", "Vardiya X raporu yazdırıldı.");
    } catch (err) {
      this.deps.toast("err", `X raporu basılamadı: ${friendlyError(err)}`);
    } finally {
      this.busy = null;
    }
  }

  askHandover() {
    if (this.busy !== null) return;
    this.handover = { pin: "" };
  }

  async confirmHandover(): Promise<void> {
    const h = this.handover;
    if (!h || this.busy !== null || !h.pin.trim()) return;
    if (!this.countedOk()) return;
    this.handoverPin = h.pin.trim();
    this.handover = null;
    await this.sendHandover(null, null);
  }

  private async sendHandover(
    varianceReason: string | null,
    approverPin: string | null,
  ): Promise<boolean> {
    if (!this.countedOk()) return false;
    this.busy = "handover";
    try {
      const answer = await this.deps.commands.shiftHandover({
        countedCash: this.counted,
        note: trimmedOrNull(this.note),
        newStaffPin: this.handoverPin,
        varianceReason,
        approverPin,
      });
      this.deps.toast(
        "ok",
        `Vardiya devredildi. Yeni vardiya açılışı: ${formatMoney(answer?.opening_float ?? 0)}`,
      );
      this.counted = 0;
      this.note = "";
      this.handoverPin = "";
      this.xReport = null;
      this.deps.staffChanged?.();
      this.changed();
      return true;
    } catch (err) {
      if (isVarianceApproval(err)) {
        this.openVariance("handover", varianceReason !== null, err);
      } else {
        this.deps.toast("err", `Vardiya devredilemedi: ${friendlyError(err)}`);
      }
      return false;
    } finally {
      this.busy = null;
    }
  }
}
