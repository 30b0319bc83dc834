// The reports screen's state: the six reads of a day, the tip pool and its distribution, the staff record voids and
// the two prints. The commands come in as parameters, so every rule runs against fakes in tests.

import { friendlyError } from "$lib/commands/errors";
import { rangeNote } from "$lib/staff/outside-turnover";
import {
  proposalLines,
  today as localToday,
  type AuditRow,
  type CashierSales,
  type EndOfDayReport,
  type ProductSale,
  type ProposalLine,
  type SourceOrder,
  type StalePriceItem,
  type TipEntry,
  type TipMode,
} from "./report";

type Day = { day: string };
type Range = { fromDay: string; toDay: string };

export interface ReportCommands {
  endOfDay(a: Day): Promise<EndOfDayReport>;
  personnelReport(a: Day): Promise<ProductSale[]>;
  bedelsizReport(a: Day): Promise<ProductSale[]>;
  listSourceOrders(a: {
    source: "personel" | "bedelsiz";
    day: string;
  }): Promise<SourceOrder[]>;
  staffSales(a: Day): Promise<CashierSales[]>;
  tipReport(a: Range): Promise<TipEntry[]>;
  staffAuditReport(a: Range): Promise<AuditRow[]>;
  stalePriceItems(a: Day): Promise<StalePriceItem[]>;
  distributeTipPool(a: Range & { mode: TipMode }): Promise<unknown>;
  applyTipDistribution(
    a: Range & {
      mode: TipMode;
      approverPin: string | null;
      paidFromDrawer: boolean;
    },
  ): Promise<unknown>;
  voidPersonnelOrder(a: { orderId: number }): Promise<unknown>;
  voidBedelsizOrder(a: { orderId: number }): Promise<unknown>;
  printEodReport(a: Day): Promise<unknown>;
  printAllTickets(a: Day): Promise<{ printed: number; failed: number }>;
}

export interface ReportDeps {
  commands: ReportCommands;
  toast: (type: "ok" | "err", msg: string) => void;
  pinMode: () => boolean;
  capVoid: () => boolean;
  today?: () => string;
}

export type Source = "personel" | "bedelsiz";

export interface Proposal {
  mode: TipMode;
  lines: ProposalLine[];
  applied: boolean;
}

const list = <T>(v: T[] | null | undefined): T[] => (Array.isArray(v) ? v : []);

async function orEmpty<T>(read: Promise<T[]>): Promise<T[]> {
  try {
    return list(await read);
  } catch {
    return [];
  }
}

export class ReportScreen {
  day = $state("");
  report = $state<EndOfDayReport | null>(null);
  loading = $state(true);
  busy = $state(false);
  printingEod = $state(false);
  printingAll = $state(false);
  tipFrom = $state("");
  tipTo = $state("");
  personnel = $state<ProductSale[]>([]);
  bedelsiz = $state<ProductSale[]>([]);
  personnelOrders = $state<SourceOrder[]>([]);
  bedelsizOrders = $state<SourceOrder[]>([]);
  cashiers = $state<CashierSales[]>([]);
  tips = $state<TipEntry[]>([]);
  audit = $state<AuditRow[]>([]);
  stale = $state<StalePriceItem[]>([]);
  proposal = $state<Proposal | null>(null);
  proposing = $state(false);
  applying = $state(false);
  pin = $state("");
  paidFromDrawer = $state(true);
  voidTarget = $state<{ source: Source; order: SourceOrder } | null>(null);
  voidingId = $state<number | null>(null);
  #deps: ReportDeps;
  #reloads = 0;

  constructor(deps: ReportDeps) {
    this.#deps = deps;
    this.day = this.tipFrom = this.tipTo = this.today();
  }

  today(): string {
    return (this.#deps.today ?? localToday)();
  }

  get rangeNote(): string | null {
    return rangeNote(this.tipFrom, this.tipTo);
  }

  /** Voiding a record is for today's report only, and only where the device allows voids. */
  get canVoid(): boolean {
    return this.day === this.today() && this.#deps.capVoid();
  }

  get printing(): boolean {
    return this.printingEod || this.printingAll;
  }

  /** All six reads at once; an answer for a day no longer chosen is dropped. */
  async reload(): Promise<void> {
    const c = this.#deps.commands;
    const day = this.day;
    const seq = ++this.#reloads;
    this.busy = true;
    const main = c.endOfDay({ day }).then(
      (r) => ({ ok: true as const, r }),
      (err: unknown) => ({ ok: false as const, err }),
    );
    const sources = (async () => {
      try {
        const personel = list(
          await c.listSourceOrders({ source: "personel", day }),
        );
        const bedelsiz = list(
          await c.listSourceOrders({ source: "bedelsiz", day }),
        );
        return { ok: true as const, personel, bedelsiz };
      } catch (err) {
        return { ok: false as const, err };
      }
    })();
    const [m, personnel, bedelsiz, src, cashiers, tips, audit, stale] =
      await Promise.all([
        main,
        orEmpty(c.personnelReport({ day })),
        orEmpty(c.bedelsizReport({ day })),
        sources,
        orEmpty(c.staffSales({ day })),
        orEmpty(c.tipReport(this.#range())),
        orEmpty(c.staffAuditReport(this.#range())),
        orEmpty(c.stalePriceItems({ day })),
      ]);
    if (seq !== this.#reloads) return;
    if (m.ok) this.report = m.r ?? null;
    else {
      this.report = null;
      this.#deps.toast("err", `Rapor yüklenemedi: ${friendlyError(m.err)}`);
    }
    this.personnel = personnel;
    this.bedelsiz = bedelsiz;
    if (src.ok) {
      this.personnelOrders = src.personel;
      this.bedelsizOrders = src.bedelsiz;
    } else {
      this.personnelOrders = [];
      this.bedelsizOrders = [];
      this.#deps.toast(
        "err",
        `Personel/bedelsiz kayıtları yüklenemedi (iptal edilemez): ${friendlyError(src.err)}`,
      );
    }
    this.cashiers = cashiers;
    this.tips = tips;
    this.audit = audit;
    this.stale = stale;
    this.loading = false;
    this.busy = false;
  }

  #range(): Range {
    return { fromDay: this.tipFrom, toDay: this.tipTo };
  }

  /** A day other than the chosen one reloads; the same day does nothing. */
  choose(day: string): boolean {
    if (!day || day === this.day) return false;
    this.day = day;
    void this.reload();
    return true;
  }

  async applyRange(): Promise<void> {
    if (this.tipFrom > this.tipTo) {
      this.#deps.toast(
        "err",
        "Başlangıç tarihi bitiş tarihinden sonra olamaz.",
      );
      return;
    }
    const c = this.#deps.commands;
    const [tips, audit] = await Promise.all([
      orEmpty(c.tipReport(this.#range())),
      orEmpty(c.staffAuditReport(this.#range())),
    ]);
    this.tips = tips;
    this.audit = audit;
  }

  async propose(mode: TipMode): Promise<void> {
    if (this.proposing) return;
    this.proposing = true;
    try {
      const lines = proposalLines(
        await this.#deps.commands.distributeTipPool({
          mode,
          ...this.#range(),
        }),
      );
      if (lines.length === 0) {
        this.#deps.toast("err", "Dağıtılacak bahşiş yok.");
        this.proposal = null;
      } else {
        this.proposal = { mode, lines, applied: false };
        this.pin = "";
      }
    } catch (err) {
      this.#deps.toast("err", `Havuz dağıtılamadı: ${friendlyError(err)}`);
    } finally {
      this.proposing = false;
    }
  }

  get canApply(): boolean {
    if (!this.proposal || this.proposal.applied || this.applying) return false;
    return !this.#deps.pinMode() || this.pin.trim() !== "";
  }

  async applyProposal(): Promise<void> {
    const p = this.proposal;
    if (!p || !this.canApply) return;
    this.applying = true;
    const drawer = this.paidFromDrawer;
    try {
      await this.#deps.commands.applyTipDistribution({
        mode: p.mode,
        approverPin: this.#deps.pinMode() ? this.pin.trim() : null,
        ...this.#range(),
        paidFromDrawer: drawer,
      });
      p.applied = true;
      this.pin = "";
      this.#deps.toast(
        "ok",
        drawer
          ? "Bahşiş dağıtımı uygulandı; dağıtılan tutar kasa çıkışı olarak yazıldı."
          : "Bahşiş dağıtımı uygulandı (kasaya dokunulmadı).",
      );
    } catch (err) {
      this.#deps.toast("err", `Dağıtım uygulanamadı: ${friendlyError(err)}`);
    } finally {
      this.applying = false;
    }
  }

  askVoid(source: Source, order: SourceOrder): void {
    if (this.voidingId !== null || !this.canVoid) return;
    this.voidTarget = { source, order };
  }

  closeVoid(): void {
    if (this.voidingId === null) this.voidTarget = null;
  }

  /** The program decides whether the record may still go; its refusal leaves the list as it is. */
  async confirmVoid(): Promise<void> {
    const t = this.voidTarget;
    if (!t || this.voidingId !== null) return;
    const c = this.#deps.commands;
    this.voidingId = t.order.local_id;
    try {
      const orderId = t.order.local_id;
      if (t.source === "personel") await c.voidPersonnelOrder({ orderId });
      else await c.voidBedelsizOrder({ orderId });
      this.#deps.toast(
        "ok",
        t.source === "personel"
          ? "Personel tüketimi iptal edildi — stok geri alındı."
          : "Bedelsiz kayıt iptal edildi — stok geri alındı.",
      );
      this.voidingId = null;
      this.voidTarget = null;
      void this.reload();
    } catch (err) {
      this.voidingId = null;
      this.voidTarget = null;
      this.#deps.toast("err", `İptal edilemedi: ${friendlyError(err)}`);
    }
  }

  async printEod(): Promise<void> {
    if (this.printing) return;
    this.printingEod = true;
    try {
      await this.#deps.commands.printEodReport({ day: this.day });
      this.#deps.toast("ok", "Ana hasılat fişi basıldı.");
    } catch (err) {
      this.#deps.toast("err", `Fiş basılamadı: ${friendlyError(err)}`);
    } finally {
      this.printingEod = false;
    }
  }

  async printAll(): Promise<void> {
    if (this.printing) return;
    this.printingAll = true;
    try {
      const r = await this.#deps.commands.printAllTickets({ day: this.day });
      const printed = Number(r?.printed) || 0;
      const failed = Number(r?.failed) || 0;
      if (failed > 0)
        this.#deps.toast(
          "err",
          `${printed} fiş basıldı, ${failed} basılamadı (atlandı). Yazıcıyı kontrol edip yeniden deneyin.`,
        );
      else this.#deps.toast("ok", `${printed} fiş basıldı.`);
    } catch (err) {
      this.#deps.toast("err", `Baskı kesildi: ${friendlyError(err)}`);
    } finally {
      this.printingAll = false;
    }
  }
}
