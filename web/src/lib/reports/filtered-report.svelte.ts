// The filtered report's state: its choices, a run on every change, and the print.

import { friendlyError } from "$lib/commands/errors";
import type { Business, FilteredReportArgs } from "$lib/commands/types";
import {
  filteredArgs,
  presetOn,
  presetRange,
  swapWarning,
  type FilteredResult,
  type GroupBy,
} from "./filtered";
import { today as localToday } from "./report";

export interface FilteredCommands {
  businessList(a: { includeInactive: true }): Promise<Business[]>;
  categories(): Promise<{ id: number; name: string }[]>;
  filteredReport(a: { args: FilteredReportArgs }): Promise<FilteredResult>;
  printFilteredReport(a: { args: FilteredReportArgs }): Promise<unknown>;
}

export interface FilteredDeps {
  commands: FilteredCommands;
  toast: (type: "ok" | "err", msg: string) => void;
  today?: () => string;
}

export class FilteredReportState {
  from = $state("");
  to = $state("");
  groupBy = $state<GroupBy>("urun");
  businessId = $state<number | null>(null);
  categoryId = $state<number | null>(null);
  payMethod = $state("");
  includeBoxDrinks = $state(false);
  businesses = $state<Business[]>([]);
  categories = $state<{ id: number; name: string }[]>([]);
  running = $state(false);
  printing = $state(false);
  result = $state<FilteredResult | null>(null);
  #deps: FilteredDeps;
  #runs = 0;

  constructor(deps: FilteredDeps) {
    this.#deps = deps;
    this.from = this.to = this.today();
  }

  today(): string {
    return (this.#deps.today ?? localToday)();
  }

  get args(): FilteredReportArgs {
    return filteredArgs(this);
  }

  get swapWarning(): string | null {
    return swapWarning(this.from, this.to);
  }

  /** The business choice is offered only when more than one business of the list is active. */
  get offersBusiness(): boolean {
    return this.businesses.filter((b) => b.is_active).length > 1;
  }

  presetOn(back: number): boolean {
    return presetOn(this, this.today(), back);
  }

  async start(): Promise<void> {
    const c = this.#deps.commands;
    const [businesses, categories] = await Promise.all([
      c.businessList({ includeInactive: true }).catch(() => []),
      c.categories().catch(() => []),
    ]);
    this.businesses = Array.isArray(businesses) ? businesses : [];
    this.categories = Array.isArray(categories) ? categories : [];
    await this.run();
  }

  preset(back: number): Promise<void> {
    const r = presetRange(this.today(), back);
    this.from = r.from;
    this.to = r.to;
    return this.run();
  }

  /** Only the latest run's answer is shown. */
  async run(): Promise<void> {
    const seq = ++this.#runs;
    this.running = true;
    try {
      const result = await this.#deps.commands.filteredReport({
        args: this.args,
      });
      if (seq === this.#runs) this.result = result ?? null;
    } catch (err) {
      if (seq === this.#runs) {
        this.result = null;
        this.#deps.toast("err", friendlyError(err));
      }
    } finally {
      if (seq === this.#runs) this.running = false;
    }
  }

  async print(): Promise<void> {
    if (this.printing) return;
    this.printing = true;
    try {
      await this.#deps.commands.printFilteredReport({ args: this.args });
      this.#deps.toast("ok", "Rapor fişi basıldı");
    } catch (err) {
      this.#deps.toast("err", friendlyError(err));
    } finally {
      this.printing = false;
    }
  }
}
