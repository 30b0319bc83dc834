// The day screen's state and its commands: opening, reopening, write-offs of the open bills, the closed days, the
// fiscal export and the Z prints; the close and the carry-over are a part of their own. Every figure comes from the
// program; the page only gathers input. The commands and the stores come in through the constructor.

import { friendlyError } from "$lib/commands/errors";
import type { TableRow } from "$lib/tables/map";
import { expectedCash, trimmedOrNull, type Day, type DayReport } from "./day";
import { DayClose } from "./day-close.svelte";
import type { DayDeps } from "./day-deps";
import type { FiscalCounts } from "./day-fields";

export class DayScreen {
  report = $state<DayReport | null>(null);
  loading = $state(true);
  closedDays = $state<Day[]>([]);
  viewed = $state<Day | null>(null);
  openTables = $state<TableRow[]>([]);
  fiscal = $state<FiscalCounts | null>(null);
  flushing = $state(false);
  shiftOpen = $state(false);
  /** Counts up on every full reload; the other cards of the page reload when it changes. */
  reloads = $state(0);

  openingFloat = $state(0);
  opening = $state(false);

  writeOffTarget = $state<{ sessionId: number; tableNo: string } | null>(null);
  writeOffReason = $state("");
  writeOffPin = $state("");
  writingOff = $state(false);

  reopenTarget = $state<Day | null>(null);
  reopenReason = $state("");
  reopenPin = $state("");
  reopening = $state(false);

  readonly closer: DayClose;

  #deps: DayDeps;

  constructor(deps: DayDeps) {
    this.#deps = deps;
    this.closer = new DayClose(deps, this);
  }

  get openDay(): Day | null {
    return this.#deps.openDay();
  }

  /** The day whose figures the page shows: the viewed one, else the open one. */
  get shownDay(): Day | null {
    return this.viewed ?? this.openDay;
  }

  get expected(): number {
    return expectedCash(this.shownDay, this.report);
  }

  async #loadReport(daySessionId: number | null): Promise<void> {
    this.loading = true;
    try {
      this.report = await this.#deps.commands.dayReport<DayReport>({
        daySessionId,
      });
    } catch {
      this.report = null;
    } finally {
      this.loading = false;
    }
  }

  async #loadTables(): Promise<void> {
    try {
      const rows = await this.#deps.commands.listTables<TableRow[]>();
      this.openTables = (Array.isArray(rows) ? rows : []).filter(
        (t) => t.open_session_id !== null && t.open_session_id !== undefined,
      );
    } catch {
      this.openTables = [];
    }
  }

  async #loadClosedDays(): Promise<void> {
    try {
      const list = await this.#deps.commands.dayList<Day[]>({ limit: 30 });
      this.closedDays = Array.isArray(list) ? list : [];
    } catch {
      this.closedDays = [];
    }
  }

  async #loadFiscal(): Promise<void> {
    try {
      this.fiscal = await this.#deps.commands.fiscalCounts<FiscalCounts>();
    } catch {
      this.fiscal = null;
    }
  }

  async #loadShift(): Promise<void> {
    try {
      this.shiftOpen =
        (await this.#deps.commands.shiftCurrent<unknown>()) != null;
    } catch {
      this.shiftOpen = false;
    }
  }

  /** The day, its report and tables, the closed days, the fiscal counts, then the other cards. */
  async reload(): Promise<void> {
    await this.#deps.loadDay();
    if (this.openDay) {
      this.viewed = null;
      await this.#loadReport(null);
      await this.#loadTables();
    } else {
      this.report = null;
      this.loading = false;
      this.openTables = [];
    }
    await this.#loadClosedDays();
    await this.#loadFiscal();
    await this.#loadShift();
    this.reloads += 1;
  }

  async printZ(daySessionId: number | null, quietOk = false): Promise<void> {
    const { toast, commands } = this.#deps;
    try {
      await commands.printZReport({ daySessionId });
      if (!quietOk) toast("ok", "Z fişi basıldı.");
    } catch (e) {
      toast("err", `Z fişi basılamadı: ${friendlyError(e)}`);
    }
  }

  async open(): Promise<void> {
    const float = this.openingFloat;
    if (this.opening || !Number.isFinite(float) || float < 0) return;
    const { toast, commands } = this.#deps;
    this.opening = true;
    try {
      await commands.dayOpen({ openingFloat: float, note: null });
      toast("ok", "Gün açıldı.");
      this.openingFloat = 0;
      await this.reload();
    } catch (e) {
      toast("err", `Gün açılamadı: ${friendlyError(e)}`);
    } finally {
      this.opening = false;
    }
  }

  askWriteOff(t: TableRow): void {
    if (t.open_session_id == null) return;
    this.writeOffTarget = { sessionId: t.open_session_id, tableNo: t.table_no };
    this.writeOffReason = "";
    this.writeOffPin = "";
  }

  cancelWriteOff(): void {
    if (!this.writingOff) this.writeOffTarget = null;
  }

  async writeOff(): Promise<void> {
    const target = this.writeOffTarget;
    if (!target || this.writingOff) return;
    const { toast, commands } = this.#deps;
    if (this.writeOffReason.trim() === "") {
      toast("err", "Kayba yazma gerekçesi seçin.");
      return;
    }
    this.writingOff = true;
    try {
      await commands.writeOffSession({
        sessionId: target.sessionId,
        reason: this.writeOffReason,
        approverPin: trimmedOrNull(this.writeOffPin),
      });
      toast("ok", `Masa ${target.tableNo} kayba yazıldı (tahsil edilemeyen).`);
      this.writeOffTarget = null;
      await this.#loadTables();
    } catch (e) {
      toast("err", `Kayba yazılamadı: ${friendlyError(e)}`);
    } finally {
      this.writingOff = false;
    }
  }

  async view(day: Day): Promise<void> {
    this.viewed = day;
    await this.#loadReport(day.id);
  }

  async back(): Promise<void> {
    this.viewed = null;
    if (this.openDay) await this.#loadReport(null);
    else this.report = null;
  }

  askReopen(day: Day): void {
    this.reopenTarget = day;
    this.reopenReason = "";
    this.reopenPin = "";
  }

  cancelReopen(): void {
    if (!this.reopening) this.reopenTarget = null;
  }

  async reopen(): Promise<void> {
    const target = this.reopenTarget;
    if (!target || this.reopening) return;
    const { toast, commands } = this.#deps;
    if (this.reopenReason.trim() === "") {
      toast("err", "Gerekçe zorunlu.");
      return;
    }
    this.reopening = true;
    try {
      await commands.dayReopen({
        daySessionId: target.id,
        reason: this.reopenReason.trim(),
        approverPin: trimmedOrNull(this.reopenPin),
      });
      toast("ok", "Gün geri açıldı — düzeltip yeniden kapatın.");
      this.reopenTarget = null;
      this.viewed = null;
      await this.#deps.loadDay();
      await this.#loadClosedDays();
      if (this.openDay) {
        await this.#loadReport(null);
        await this.#loadTables();
      }
    } catch (e) {
      toast("err", `Gün geri açılamadı: ${friendlyError(e)}`);
    } finally {
      this.reopening = false;
    }
  }

  async flushFiscal(): Promise<void> {
    if (this.flushing) return;
    const { toast, commands } = this.#deps;
    this.flushing = true;
    try {
      this.fiscal = await commands.fiscalFlush<FiscalCounts>();
      toast("ok", "Mali olaylar aktarıldı.");
    } catch (e) {
      toast("err", `Mali aktarım hatası: ${friendlyError(e)}`);
      await this.#loadFiscal();
    } finally {
      this.flushing = false;
    }
  }
}
