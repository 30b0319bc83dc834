// The close of the business day: the counted figures (typed, or by denominations), the confirmation with the
// businesses' settlement and their check, the Z close with its print and the second-folder backup warning, and the
// carry-over of a day whose bills stay open into the next one.

import { friendlyError } from "$lib/commands/errors";
import { formatMoney } from "$lib/money";
import { DENOMINATIONS, closeArgs, trimmedOrNull, type Day } from "./day";
import type { DayDeps } from "./day-deps";
import type { SettlementRow, Verdict } from "./day-fields";
import type { DayScreen } from "./day-screen.svelte";

type Screen = Pick<DayScreen, "openDay" | "openTables" | "printZ" | "reload">;

export class DayClose {
  countedCash = $state(0);
  countedCard = $state(0);
  countedMealCard = $state(0);
  note = $state("");
  closing = $state(false);
  confirmOpen = $state(false);
  varianceReason = $state("");
  approverPin = $state("");
  settlement = $state<SettlementRow[]>([]);
  verdict = $state<Verdict | null>(null);
  settlementSeen = $state(false);

  denominationMode = $state(false);
  counts = $state<(number | null)[]>(DENOMINATIONS.map(() => null));

  carryOpen = $state(false);
  carryCash = $state<number | null>(0);
  carryNote = $state("");
  carryPin = $state("");
  carryArmed = $state(false);
  carrying = $state(false);

  #deps: DayDeps;
  #screen: Screen;

  constructor(deps: DayDeps, screen: Screen) {
    this.#deps = deps;
    this.#screen = screen;
  }

  async openConfirm(multi: boolean): Promise<void> {
    const day = this.#screen.openDay;
    if (this.closing || !day) return;
    this.settlementSeen = false;
    this.settlement = [];
    this.verdict = null;
    this.confirmOpen = true;
    if (!multi) return;
    const c = this.#deps.commands;
    const window = { day: null, from: day.opened_at, to: null };
    const [settlement, verdict] = await Promise.allSettled([
      c.businessSettlement<SettlementRow[]>(window),
      c.businessVerify<Verdict>(window),
    ]);
    this.settlement =
      settlement.status === "fulfilled" && Array.isArray(settlement.value)
        ? settlement.value
        : [];
    this.verdict = verdict.status === "fulfilled" ? verdict.value : null;
  }

  closeConfirm(): void {
    if (!this.closing) this.confirmOpen = false;
  }

  async close(): Promise<void> {
    if (this.closing) return;
    const { toast, commands } = this.#deps;
    const args = closeArgs(this);
    if (!args) {
      toast("err", "Sayım tutarlarını kontrol edin — geçersiz bir alan var.");
      return;
    }
    this.closing = true;
    let closed: Day;
    try {
      closed = await commands.dayClose<Day>(args);
    } catch (e) {
      toast("err", `Gün kapatılamadı: ${friendlyError(e)}`);
      this.closing = false;
      return;
    }
    this.confirmOpen = false;
    this.closing = false;
    toast(
      "ok",
      `Gün kapatıldı (Z-${closed.z_no}). Fark: ${formatMoney(closed.over_short ?? 0)}`,
    );
    await this.#screen.printZ(closed.id, true);
    try {
      const settings = await this.#deps.refreshSettings();
      if (
        (settings?.backup_extra_dir ?? "").trim() !== "" &&
        settings?.last_backup_extra_ok === false
      )
        toast(
          "err",
          "Yedek alındı ama ikinci dizine (USB) kopyalanamadı — Ayarlar → Yedekleme'yi kontrol edin.",
        );
    } catch {
      // The close stands; the warning needs the settings only.
    }
    this.countedCash = 0;
    this.countedCard = 0;
    this.countedMealCard = 0;
    this.note = "";
    this.varianceReason = "";
    this.approverPin = "";
    await this.#screen.reload();
  }

  openCarry(countedForClose: number): void {
    this.carryCash = countedForClose;
    this.carryNote = "";
    this.carryPin = "";
    this.carryArmed = false;
    this.carryOpen = true;
  }

  cancelCarry(): void {
    if (this.carrying) return;
    if (this.carryArmed) this.carryArmed = false;
    else this.carryOpen = false;
  }

  async carry(): Promise<void> {
    if (this.carrying || Number.isNaN(this.carryCash)) return;
    if (!this.carryArmed) {
      this.carryArmed = true;
      return;
    }
    const { toast, commands } = this.#deps;
    const count = this.#screen.openTables.length;
    this.carrying = true;
    let closed: Day;
    try {
      closed = await commands.dayCloseCarry<Day>({
        countedCash: this.carryCash ?? 0,
        note: trimmedOrNull(this.carryNote),
        approverPin: trimmedOrNull(this.carryPin),
      });
    } catch (e) {
      toast("err", `Gün devredilemedi: ${friendlyError(e)}`);
      this.carrying = false;
      return;
    }
    this.carrying = false;
    this.carryOpen = false;
    toast(
      "ok",
      `Gün devredildi (Z-${closed.z_no}). ${count} açık adisyon sonraki güne taşındı.`,
    );
    await this.#screen.printZ(closed.id, true);
    this.countedCash = 0;
    this.carryCash = 0;
    this.note = "";
    await this.#screen.reload();
  }
}
