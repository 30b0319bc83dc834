// The day screen's state and its commands: opening, the Z close and the carry-over, reopening, write-offs, the
// closed days, the fiscal export and the Z prints. Every figure comes from the program; the page only gathers input.

import { pos } from "$lib/commands/api";
import { friendlyError } from "$lib/commands/errors";
import { dayStore, loadDay } from "$lib/stores/day.svelte";
import { refreshSettings, settingsStore } from "$lib/stores/settings.svelte";
import { showToast } from "$lib/stores/toasts.svelte";
import type { TableRow } from "$lib/tables/map";
import { formatMoney } from "$lib/money";
import {
  closeArgs,
  expectedCash,
  trimmedOrNull,
  type Day,
  type DayReport,
} from "./day";
import {
  initialDayFields,
  type FiscalCounts,
  type SettlementRow,
  type Verdict,
} from "./day-fields";

const toast = (type: "ok" | "err", msg: string) => void showToast(type, msg);

export function createDayScreen() {
  const s = $state(initialDayFields());

  const openDay = () => (dayStore.current as Day | null) ?? null;
  /** The day whose figures the page shows: the viewed one, else the open one. */
  const shownDay = () => s.viewed ?? openDay();
  const expected = () => expectedCash(shownDay(), s.report);

  async function loadReport(daySessionId: number | null) {
    s.loading = true;
    try {
      s.report = await pos.dayReport<DayReport>({ daySessionId });
    } catch {
      s.report = null;
    } finally {
      s.loading = false;
    }
  }

  async function loadTables() {
    try {
      const rows = await pos.listTables<TableRow[]>();
      s.openTables = (Array.isArray(rows) ? rows : []).filter(
        (t) => t.open_session_id !== null && t.open_session_id !== undefined,
      );
    } catch {
      s.openTables = [];
    }
  }

  async function loadClosedDays() {
    try {
      const list = await pos.dayList<Day[]>({ limit: 30 });
      s.closedDays = Array.isArray(list) ? list : [];
    } catch {
      s.closedDays = [];
    }
  }

  async function loadFiscal() {
    try {
      s.fiscal = await pos.fiscalCounts<FiscalCounts>();
    } catch {
      s.fiscal = null;
    }
  }

  async function loadShift() {
    try {
      s.shiftOpen = (await pos.shiftCurrent<unknown>()) != null;
    } catch {
      s.shiftOpen = false;
    }
  }

  /** The day, its report and tables, the closed days, the fiscal counts, then the other cards. */
  async function reload() {
    await loadDay(true);
    const day = openDay();
    if (day) {
      s.viewed = null;
      await loadReport(null);
      await loadTables();
    } else {
      s.report = null;
      s.loading = false;
      s.openTables = [];
    }
    await loadClosedDays();
    await loadFiscal();
    await loadShift();
    s.reloads += 1;
  }

  async function printZ(daySessionId: number | null, quietOk = false) {
    try {
      await pos.printZReport({ daySessionId });
      if (!quietOk) toast("ok", "Z fişi basıldı.");
    } catch (e) {
      toast("err", `Z fişi basılamadı: ${friendlyError(e)}`);
    }
  }

  async function open() {
    if (s.opening || !Number.isFinite(s.openingFloat) || s.openingFloat < 0)
      return;
    s.opening = true;
    try {
      await pos.dayOpen({ openingFloat: s.openingFloat, note: null });
      toast("ok", "Gün açıldı.");
      s.openingFloat = 0;
      await reload();
    } catch (e) {
      toast("err", `Gün açılamadı: ${friendlyError(e)}`);
    } finally {
      s.opening = false;
    }
  }

  async function openConfirm(multi: boolean) {
    const day = openDay();
    if (s.closing || !day) return;
    s.settlementSeen = false;
    s.settlement = [];
    s.verdict = null;
    s.confirmOpen = true;
    if (!multi) return;
    const window = { day: null, from: day.opened_at, to: null };
    const [settlement, verdict] = await Promise.allSettled([
      pos.businessSettlement<SettlementRow[]>(window),
      pos.businessVerify<Verdict>(window),
    ]);
    s.settlement =
      settlement.status === "fulfilled" && Array.isArray(settlement.value)
        ? settlement.value
        : [];
    s.verdict = verdict.status === "fulfilled" ? verdict.value : null;
  }

  function closeConfirm() {
    if (!s.closing) s.confirmOpen = false;
  }

  async function close() {
    if (s.closing) return;
    const args = closeArgs({
      countedCash: s.countedCash,
      countedCard: s.countedCard,
      countedMealCard: s.countedMealCard,
      note: s.note,
      denominationMode: s.denominationMode,
      counts: s.counts,
      varianceReason: s.varianceReason,
      approverPin: s.approverPin,
    });
    if (!args) {
      toast("err", "Sayım tutarlarını kontrol edin — geçersiz bir alan var.");
      return;
    }
    s.closing = true;
    let closed: Day;
    try {
      closed = await pos.dayClose<Day>(args);
    } catch (e) {
      toast("err", `Gün kapatılamadı: ${friendlyError(e)}`);
      s.closing = false;
      return;
    }
    s.confirmOpen = false;
    s.closing = false;
    toast(
      "ok",
      `Gün kapatıldı (Z-${closed.z_no}). Fark: ${formatMoney(closed.over_short ?? 0)}`,
    );
    await printZ(closed.id, true);
    try {
      const settings = await refreshSettings();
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
    s.countedCash = 0;
    s.countedCard = 0;
    s.countedMealCard = 0;
    s.note = "";
    s.varianceReason = "";
    s.approverPin = "";
    await reload();
  }

  function askWriteOff(t: TableRow) {
    if (t.open_session_id == null) return;
    s.writeOffTarget = { sessionId: t.open_session_id, tableNo: t.table_no };
    s.writeOffReason = "";
    s.writeOffPin = "";
  }

  function cancelWriteOff() {
    if (!s.writingOff) s.writeOffTarget = null;
  }

  async function writeOff() {
    const target = s.writeOffTarget;
    if (!target || s.writingOff) return;
    if (s.writeOffReason.trim() === "") {
      toast("err", "Kayba yazma gerekçesi seçin.");
      return;
    }
    s.writingOff = true;
    try {
      await pos.writeOffSession({
        sessionId: target.sessionId,
        reason: s.writeOffReason,
        approverPin: trimmedOrNull(s.writeOffPin),
      });
      toast("ok", `Masa ${target.tableNo} kayba yazıldı (tahsil edilemeyen).`);
      s.writeOffTarget = null;
      await loadTables();
    } catch (e) {
      toast("err", `Kayba yazılamadı: ${friendlyError(e)}`);
    } finally {
      s.writingOff = false;
    }
  }

  function openCarry(countedForClose: number) {
    s.carryCash = countedForClose;
    s.carryNote = "";
    s.carryPin = "";
    s.carryArmed = false;
    s.carryOpen = true;
  }

  function cancelCarry() {
    if (s.carrying) return;
    if (s.carryArmed) s.carryArmed = false;
    else s.carryOpen = false;
  }

  async function carry() {
    if (s.carrying || Number.isNaN(s.carryCash)) return;
    if (!s.carryArmed) {
      s.carryArmed = true;
      return;
    }
    const count = s.openTables.length;
    s.carrying = true;
    let closed: Day;
    try {
      closed = await pos.dayCloseCarry<Day>({
        countedCash: s.carryCash ?? 0,
        note: trimmedOrNull(s.carryNote),
        approverPin: trimmedOrNull(s.carryPin),
      });
    } catch (e) {
      toast("err", `Gün devredilemedi: ${friendlyError(e)}`);
      s.carrying = false;
      return;
    }
    s.carrying = false;
    s.carryOpen = false;
    toast(
      "ok",
      `Gün devredildi (Z-${closed.z_no}). ${count} açık adisyon sonraki güne taşındı.`,
    );
    await printZ(closed.id, true);
    s.countedCash = 0;
    s.carryCash = 0;
    s.note = "";
    await reload();
  }

  async function view(day: Day) {
    s.viewed = day;
    await loadReport(day.id);
  }

  async function back() {
    s.viewed = null;
    if (openDay()) await loadReport(null);
    else s.report = null;
  }

  function askReopen(day: Day) {
    s.reopenTarget = day;
    s.reopenReason = "";
    s.reopenPin = "";
  }

  function cancelReopen() {
    if (!s.reopening) s.reopenTarget = null;
  }

  async function reopen() {
    const target = s.reopenTarget;
    if (!target || s.reopening) return;
    if (s.reopenReason.trim() === "") {
      toast("err", "Gerekçe zorunlu.");
      return;
    }
    s.reopening = true;
    try {
      await pos.dayReopen({
        daySessionId: target.id,
        reason: s.reopenReason.trim(),
        approverPin: trimmedOrNull(s.reopenPin),
      });
      toast("ok", "Gün geri açıldı — düzeltip yeniden kapatın.");
      s.reopenTarget = null;
      s.viewed = null;
      await loadDay(true);
      await loadClosedDays();
      if (openDay()) {
        await loadReport(null);
        await loadTables();
      }
    } catch (e) {
      toast("err", `Gün geri açılamadı: ${friendlyError(e)}`);
    } finally {
      s.reopening = false;
    }
  }

  async function flushFiscal() {
    if (s.flushing) return;
    s.flushing = true;
    try {
      s.fiscal = await pos.fiscalFlush<FiscalCounts>();
      toast("ok", "Mali olaylar aktarıldı.");
    } catch (e) {
      toast("err", `Mali aktarım hatası: ${friendlyError(e)}`);
      await loadFiscal();
    } finally {
      s.flushing = false;
    }
  }

  return {
    state: s,
    openDay,
    shownDay,
    expected,
    reload,
    printZ,
    open,
    openConfirm,
    closeConfirm,
    close,
    askWriteOff,
    cancelWriteOff,
    writeOff,
    openCarry,
    cancelCarry,
    carry,
    view,
    back,
    askReopen,
    cancelReopen,
    reopen,
    flushFiscal,
    settings: () => settingsStore.value,
  };
}

export type DayScreen = ReturnType<typeof createDayScreen>;
