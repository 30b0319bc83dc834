// What the counter sale is given: the commands it calls, the coupon entry, and the frame's services (toasts,
// settings, the day, the basket's local copy, the chime and the announcement).

import type { Account, AccountCommands } from "$lib/payment/accounts.svelte";
import type { IntentCommands } from "$lib/payment/card-intent";
import type { CartLine } from "$lib/basket";
import type {
  AppliedCoupon,
  NewOrderItemInput,
  PosSettings,
} from "$lib/commands/types";
import type { Menu } from "$lib/order-entry/menu";
import type { PaymentIntent } from "$lib/payment/intent";
import type { CampaignQuote, SaleInput } from "./checkout";
import type { CustomerCard } from "./customer";

export type { Account };

/** The commands the screen calls, named as in the command layer. */
export interface CounterCommands extends IntentCommands, AccountCommands {
  getMenu(): Promise<Menu>;
  customerLookup(a: { phone: string }): Promise<CustomerCard>;
  campaignQuote(a: {
    items: NewOrderItemInput[];
  }): Promise<CampaignQuote | null>;
  dayOpen(a: { openingFloat: number; note: null }): Promise<unknown>;
  paymentIntentActive(a: {
    scope: "counter";
    sessionLocalId: null;
  }): Promise<PaymentIntent | null>;
  paymentIntentOpenCounter(a: {
    items: NewOrderItemInput[];
    cardTotal: number;
  }): Promise<PaymentIntent>;
  createOrderCounter(a: {
    input: SaleInput;
  }): Promise<{ local_id: number; queue_no?: number | string | null }>;
}

/** The coupon entry of the checkout (the shared coupon state). */
export interface CouponEntry {
  code: string;
  applied: AppliedCoupon | null;
  busy: boolean;
  error: string | null;
  apply(lines: NewOrderItemInput[]): Promise<void>;
  clear(): void;
  reset(): void;
}

export interface CounterDeps {
  commands: CounterCommands;
  coupon: CouponEntry;
  toast: (
    type: "ok" | "err",
    msg: string,
    options?: { sticky?: boolean },
  ) => void;
  settings: () => Partial<PosSettings> | null;
  refreshSettings: () => Promise<unknown>;
  /** `true` after the day changed, so no earlier read answers. */
  loadDay: (fresh?: boolean) => Promise<unknown>;
  basket: {
    load: () => CartLine[];
    save: (lines: readonly CartLine[]) => void;
    clear: () => void;
  };
  /** The frame's reset: the basket emptied (undoable) and the checkout closed. */
  resetFrame: () => void;
  chime: () => void;
  announce: (
    lines: { name: string; qty: number }[],
    customerName: string,
    enabled: boolean,
    queueNo: number | string | null | undefined,
  ) => void;
  log?: (msg: string, err: unknown) => void;
}
