// The complimentary and staff consumption screens' state and saves. The commands and the frame's reset come in as
// parameters, so every rule runs against fakes in tests.

import { newIdempotencyKey } from "$lib/idempotency";
import type { CartLine } from "$lib/basket";
import { friendlyError, needsApproval } from "$lib/commands/errors";
import type {
  CreatePersonnelInput,
  PosSettings,
  Staff,
} from "$lib/commands/types";
import { formatMoney } from "$lib/money";
import { EMPTY_MENU, type Menu } from "$lib/order-entry/menu";
import {
  complimentaryInput,
  dailyQuota,
  localDay,
  personnelInput,
  quotaWarning,
  rangeNote,
  savedTotal,
  type StaffReportRow,
} from "./outside-turnover";

export interface OutsideCommands {
  getMenu(): Promise<Menu>;
  createBedelsiz(a: { input: CreatePersonnelInput }): Promise<unknown>;
  createPersonnelConsumption(a: {
    input: CreatePersonnelInput;
  }): Promise<unknown>;
  staffList(a: {
    includeInactive: false;
  }): Promise<Pick<Staff, "id" | "name">[]>;
  personnelReportByStaff(a: {
    fromDay: string;
    toDay: string;
  }): Promise<StaffReportRow[]>;
}

export interface OutsideDeps {
  commands: OutsideCommands;
  toast: (type: "ok" | "err", msg: string) => void;
  refreshSettings: () => Promise<Partial<PosSettings>>;
  /** The frame's reset: the basket emptied (undoable) and the checkout closed. */
  resetFrame: () => void;
  today?: () => string;
}

export abstract class OutsideScreen {
  menu = $state<Menu>(structuredClone(EMPTY_MENU));
  menuLoading = $state(true);
  lines = $state<CartLine[]>([]);
  submitting = $state(false);
  note = $state("");
  pin = $state("");
  showPin = $state(false);
  protected deps: OutsideDeps;

  constructor(deps: OutsideDeps) {
    this.deps = deps;
  }

  async loadMenu(): Promise<void> {
    try {
      this.menu = await this.deps.commands.getMenu();
    } catch (err) {
      this.deps.toast("err", `Menü yüklenemedi: ${friendlyError(err)}`);
    } finally {
      this.menuLoading = false;
    }
  }

  openCheckout(): void {
    this.note = "";
  }

  get total(): number {
    return savedTotal(this.lines);
  }

  protected saved(): void {
    this.deps.resetFrame();
    this.pin = "";
    this.showPin = false;
  }

  abstract start(): Promise<void>;
  abstract save(): Promise<void>;

  protected failed(err: unknown, prefix: string): void {
    if (needsApproval(err)) this.showPin = true;
    this.deps.toast("err", `${prefix}: ${friendlyError(err)}`);
  }
}

export const COMPLIMENTARY_START_REASON = "musteri_sikayeti";

export class ComplimentaryScreen extends OutsideScreen {
  reason = $state(COMPLIMENTARY_START_REASON);

  async start(): Promise<void> {
    await this.loadMenu();
  }

  /** One save at a time; the basket goes only with a success, and the reason stays for the next one. */
  async save(): Promise<void> {
    if (this.lines.length === 0 || this.submitting) return;
    const total = this.total;
    this.submitting = true;
    try {
      await this.deps.commands.createBedelsiz({
        input: complimentaryInput(this.lines, this.note, this.reason, this.pin),
      });
      this.deps.toast(
        "ok",
        `İkram kaydedildi (${formatMoney(total)}) — ciro dışı.`,
      );
      this.saved();
    } catch (err) {
      this.failed(err, "İkram kaydedilemedi");
    } finally {
      this.submitting = false;
    }
  }
}

export class StaffConsumptionScreen extends OutsideScreen {
  staff = $state<Pick<Staff, "id" | "name">[]>([]);
  quota = $state(0);
  staffId = $state<number | null>(null);
  todayReport = $state<StaffReportRow[]>([]);
  from = $state("");
  to = $state("");
  rangeReport = $state<StaffReportRow[]>([]);
  requestId: string | null = null;

  constructor(deps: OutsideDeps) {
    super(deps);
    this.from = this.to = this.#today();
  }

  #today(): string {
    return (this.deps.today ?? localDay)();
  }

  get quotaWarning(): string | null {
    return quotaWarning(this.quota, this.staffId, this.todayReport);
  }

  get rangeNote(): string | null {
    return rangeNote(this.from, this.to);
  }

  async start(): Promise<void> {
    await this.loadMenu();
    try {
      this.staff =
        (await this.deps.commands.staffList({ includeInactive: false })) ?? [];
    } catch {
      this.staff = [];
    }
    try {
      const s = await this.deps.refreshSettings();
      this.quota = dailyQuota(s?.personnel_daily_quota);
    } catch {
      this.quota = 0;
    }
    await this.#reports();
  }

  async #report(fromDay: string, toDay: string): Promise<StaffReportRow[]> {
    try {
      return (
        (await this.deps.commands.personnelReportByStaff({ fromDay, toDay })) ??
        []
      );
    } catch {
      return [];
    }
  }

  async #reports(): Promise<void> {
    const today = this.#today();
    this.todayReport = await this.#report(today, today);
    await this.search();
  }

  async search(): Promise<void> {
    if (this.from > this.to) {
      this.deps.toast("err", "Başlangıç tarihi bitiş tarihinden sonra olamaz.");
      return;
    }
    this.rangeReport = await this.#report(this.from, this.to);
  }

  /** The request id is made at the first attempt and kept until a save succeeds, so a retry records once. */
  async save(): Promise<void> {
    if (this.lines.length === 0 || this.submitting) return;
    const total = this.total;
    this.submitting = true;
    this.requestId ??= newIdempotencyKey();
    try {
      await this.deps.commands.createPersonnelConsumption({
        input: personnelInput(
          this.lines,
          this.note,
          this.staffId,
          this.pin,
          this.requestId,
        ),
      });
      this.deps.toast(
        "ok",
        `Personel tüketimi kaydedildi (${formatMoney(total)}) — ciro dışı.`,
      );
      this.saved();
      this.staffId = null;
      this.requestId = null;
      void this.#reports();
    } catch (err) {
      this.failed(err, "Tüketim kaydedilemedi");
    } finally {
      this.submitting = false;
    }
  }
}
