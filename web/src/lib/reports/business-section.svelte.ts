// The business section's nine reads of a day. A failure never leaves another day's figures on screen: after a day
// change the cards empty; a failed refresh of the same day keeps what it showed.

import { friendlyError } from "$lib/commands/errors";
import type {
  BreakdownRow,
  BusinessConsumptionRow,
  BusinessStaffRow,
  CompanionRow,
  CrossAmends,
  CrossBasket,
  PaymentRow,
  ProductProfitRow,
  SettlementRow,
} from "./business";

type Day = { day: string };

export interface BusinessCommands {
  breakdown(a: Day): Promise<BreakdownRow[]>;
  settlement(a: Day): Promise<SettlementRow[]>;
  productProfit(a: Day): Promise<ProductProfitRow[]>;
  crossBasket(a: Day): Promise<CrossBasket>;
  crossAmends(a: Day): Promise<CrossAmends>;
  staffSales(a: Day): Promise<BusinessStaffRow[]>;
  consumption(
    a: Day & { source: "bedelsiz" },
  ): Promise<BusinessConsumptionRow[]>;
  companionUsage(a: Day): Promise<CompanionRow[]>;
  paymentBreakdown(a: Day): Promise<PaymentRow[]>;
}

export interface BusinessData {
  breakdown: BreakdownRow[];
  settlement: SettlementRow[];
  products: ProductProfitRow[];
  crossBasket: CrossBasket | null;
  crossAmends: CrossAmends | null;
  staff: BusinessStaffRow[];
  complimentary: BusinessConsumptionRow[];
  companion: CompanionRow[];
  payments: PaymentRow[];
}

export const EMPTY_BUSINESS_DATA: BusinessData = {
  breakdown: [],
  settlement: [],
  products: [],
  crossBasket: null,
  crossAmends: null,
  staff: [],
  complimentary: [],
  companion: [],
  payments: [],
};

const list = <T>(v: T[] | null | undefined): T[] => (Array.isArray(v) ? v : []);

export class BusinessSection {
  data = $state<BusinessData>({ ...EMPTY_BUSINESS_DATA });
  loading = $state(false);
  error = $state<string | null>(null);
  /** The payment table's business filter; the other cards cover every business. */
  paymentBusiness = $state<number | null>(null);
  #commands: BusinessCommands;
  #shownDay: string | null = null;
  #loads = 0;

  constructor(commands: BusinessCommands) {
    this.#commands = commands;
  }

  async load(day: string): Promise<void> {
    const c = this.#commands;
    const seq = ++this.#loads;
    this.loading = true;
    this.error = null;
    try {
      const [
        breakdown,
        settlement,
        products,
        crossBasket,
        crossAmends,
        staff,
        complimentary,
        companion,
        payments,
      ] = await Promise.all([
        c.breakdown({ day }),
        c.settlement({ day }),
        c.productProfit({ day }),
        c.crossBasket({ day }),
        c.crossAmends({ day }),
        c.staffSales({ day }),
        c.consumption({ source: "bedelsiz", day }),
        c.companionUsage({ day }),
        c.paymentBreakdown({ day }),
      ]);
      if (seq !== this.#loads) return;
      this.data = {
        breakdown: list(breakdown),
        settlement: list(settlement),
        products: list(products),
        crossBasket: crossBasket ?? null,
        crossAmends: crossAmends ?? null,
        staff: list(staff),
        complimentary: list(complimentary),
        companion: list(companion),
        payments: list(payments),
      };
      this.#shownDay = day;
    } catch (err) {
      if (seq !== this.#loads) return;
      if (this.#shownDay !== day) {
        this.data = { ...EMPTY_BUSINESS_DATA };
        this.#shownDay = null;
      }
      this.error = `İşletme raporu yüklenemedi: ${friendlyError(err)}`;
    } finally {
      if (seq === this.#loads) this.loading = false;
    }
  }
}
