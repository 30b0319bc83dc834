// The bill-level actions of the table bill screen: details, transfer, merge with its undo, the interim payment (a
// part of its own), the write-off and the payment-type fix of a closed bill. They act on the screen's bill and run
// under its busy flags, so the screen's poll waits while any of them runs.

import type { Staff } from "$lib/commands/types";
import { friendlyError } from "$lib/commands/errors";
import { mealCardProviders } from "$lib/labels";
import {
  detailChanges,
  detailForm,
  mergeCandidates,
  partialSaveText,
  transferTargets,
  type DetailForm,
  type FixMethod,
} from "./actions";
import type { TableRow } from "./map";
import type { BillActionDeps } from "./bill-action-deps";
import type { Busy } from "./bill-state.svelte";
import { InterimPayment } from "./interim-payment.svelte";

export interface Merged {
  sessionId: number;
  tableNo: string;
}

const FIRST_PROVIDER = mealCardProviders[0][0];
const noWriteOff = () => ({ reason: "", pin: "" });

export class BillActions {
  detail = $state<DetailForm | null>(null);
  detailStaff = $state<Staff[]>([]);
  transferOpen = $state(false);
  mergeOpen = $state(false);
  mergeAsk = $state<TableRow | null>(null);
  merged = $state<Merged | null>(null);
  writeOffOpen = $state(false);
  writeOff = $state(noWriteOff());
  fix = $state<{ method: FixMethod; provider: string } | null>(null);

  readonly interim: InterimPayment;

  #deps: BillActionDeps;

  constructor(deps: BillActionDeps) {
    this.#deps = deps;
    this.interim = new InterimPayment(deps);
  }

  busy(flag: Busy): boolean {
    return this.#deps.screen.busy[flag] === true;
  }

  /** A new bill on the screen forgets what was done on the last one. */
  reset(): void {
    this.detail = null;
    this.transferOpen = false;
    this.mergeOpen = false;
    this.mergeAsk = null;
    this.merged = null;
    this.writeOffOpen = false;
    this.fix = null;
    this.interim.reset();
  }

  // ---- Details -------------------------------------------------------------------------------------------------

  async openDetail(): Promise<void> {
    const b = this.#deps.screen.bill;
    if (!b) return;
    this.detail = detailForm(b);
    try {
      const list = await this.#deps.commands.staffList({
        includeInactive: false,
      });
      this.detailStaff = Array.isArray(list) ? list : [];
    } catch {
      this.detailStaff = [];
    }
  }

  async saveDetail(): Promise<void> {
    const { screen, commands: c, toast } = this.#deps;
    const form = this.detail;
    const b = screen.bill;
    if (!form || !b || form.guests < 1) return;
    await screen.run("detailSave", async () => {
      try {
        const changes = detailChanges(b, form);
        const sessionId = b.local_id;
        const failures: string[] = [];
        // In this order, each on the bill the last one answered.
        if (changes.note) {
          try {
            screen.bill = await c.setSessionNote({
              sessionId,
              ...changes.note,
            });
          } catch (err) {
            failures.push(`not: ${friendlyError(err)}`);
          }
        }
        if (changes.guests !== undefined) {
          try {
            screen.bill = await c.updateSessionGuests({
              sessionId,
              guestCount: changes.guests,
            });
          } catch (err) {
            failures.push(`kişi sayısı: ${friendlyError(err)}`);
          }
        }
        if (changes.waiter) {
          try {
            screen.bill = await c.assignSessionWaiter({
              sessionId,
              ...changes.waiter,
            });
          } catch (err) {
            failures.push(`garson: ${friendlyError(err)}`);
          }
        }
        if (failures.length > 0) {
          toast("err", partialSaveText(failures));
          return;
        }
        this.detail = null;
        toast("ok", "Masa detayı güncellendi.");
      } catch (err) {
        toast("err", `Güncellenemedi: ${friendlyError(err)}`);
      }
    });
  }

  // ---- Transfer and merge ----------------------------------------------------------------------------------

  openTransfer(): void {
    this.transferOpen = true;
    void this.#deps.screen.loadTables();
  }

  openMerge(): void {
    this.mergeOpen = true;
    this.mergeAsk = null;
    void this.#deps.screen.loadTables();
  }

  get transferList(): TableRow[] {
    const s = this.#deps.screen;
    return transferTargets(s.tables, s.bill?.table_id ?? null);
  }

  get mergeList(): TableRow[] {
    const s = this.#deps.screen;
    return mergeCandidates(s.tables, s.sessionId);
  }

  async transfer(table: TableRow): Promise<void> {
    const { screen, commands, toast } = this.#deps;
    const b = screen.bill;
    if (!b || this.busy("transfer")) return;
    await screen.run("transfer", async () => {
      try {
        const moved = await commands.transferSession({
          sessionId: b.local_id,
          targetTableId: table.id,
        });
        screen.bill = moved;
        this.transferOpen = false;
        toast("ok", `Adisyon Masa ${moved.table_no}'a taşındı`);
      } catch (err) {
        toast("err", `Taşınamadı: ${friendlyError(err)}`);
      }
    });
  }

  async merge(): Promise<void> {
    const { screen, commands, toast } = this.#deps;
    const b = screen.bill;
    const source = this.mergeAsk;
    if (!b || !source || source.open_session_id === null) return;
    if (this.busy("transfer")) return;
    const sourceId = source.open_session_id;
    await screen.run("transfer", async () => {
      try {
        screen.bill = await commands.mergeSessions({
          sourceSessionId: sourceId,
          targetSessionId: b.local_id,
        });
        this.mergeAsk = null;
        this.mergeOpen = false;
        this.merged = { sessionId: sourceId, tableNo: source.table_no };
        toast("ok", `Masa ${source.table_no} bu adisyona birleştirildi`);
      } catch (err) {
        toast("err", `Birleştirilemedi: ${friendlyError(err)}`);
      }
    });
  }

  async unmerge(): Promise<void> {
    const { screen, commands, toast } = this.#deps;
    const merged = this.merged;
    if (!merged) return;
    await screen.run("unmerge", async () => {
      try {
        await commands.unmergeSession({ mergedSessionId: merged.sessionId });
        await screen.reload().catch(() => {});
        this.merged = null;
        toast("ok", `Masa ${merged.tableNo} birleştirmesi geri alındı`);
      } catch (err) {
        toast("err", `Geri alınamadı: ${friendlyError(err)}`);
      }
    });
  }

  // ---- Write-off -------------------------------------------------------------------------------------------

  openWriteOff(): void {
    this.writeOff = noWriteOff();
    this.writeOffOpen = true;
  }

  async confirmWriteOff(): Promise<void> {
    const { screen, commands, toast } = this.#deps;
    const b = screen.bill;
    if (!b) return;
    const { reason, pin } = this.writeOff;
    if (reason === "") {
      toast("err", "Kayba yazma gerekçesi seçin.");
      return;
    }
    await screen.run("writeOff", async () => {
      try {
        const trimmed = pin.trim();
        screen.bill = await commands.writeOffSession({
          sessionId: b.local_id,
          reason,
          approverPin: trimmed === "" ? null : trimmed,
        });
        toast("ok", `Masa ${b.table_no} kayba yazıldı (tahsil edilemeyen).`);
        screen.billClosed();
        this.writeOffOpen = false;
        this.writeOff = noWriteOff();
        this.#deps.leave();
      } catch (err) {
        toast("err", `Kayba yazılamadı: ${friendlyError(err)}`);
      }
    });
  }

  // ---- Payment-type fix ------------------------------------------------------------------------------------

  askFix(method: FixMethod): void {
    if (this.busy("paymentFix")) return;
    this.fix = { method, provider: FIRST_PROVIDER };
  }

  async confirmFix(): Promise<void> {
    const { screen, commands, toast } = this.#deps;
    const b = screen.bill;
    const fix = this.fix;
    if (!b || !fix) return;
    await screen.run("paymentFix", async () => {
      try {
        screen.bill = await commands.changeSessionPayment({
          sessionId: b.local_id,
          newMethod: fix.method,
          mealCardProvider: fix.method === "meal_card" ? fix.provider : null,
          approverPin: null,
        });
        toast("ok", "Ödeme tipi düzeltildi.");
        this.fix = null;
      } catch (err) {
        toast("err", `Düzeltilemedi: ${friendlyError(err)}`);
      }
    });
  }
}
