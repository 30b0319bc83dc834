// The counter sale's commands through the typed command layer, so every argument key is checked against it.

import { pos } from "$lib/commands/api";
import type { ArAccountInput, CreateOrderInput } from "$lib/commands/types";
import type { Menu } from "$lib/order-entry/menu";
import type { PaymentIntent } from "$lib/payment/intent";
import type { CampaignQuote } from "./checkout";
import type { CustomerCard } from "./customer";
import type { Account, CounterCommands } from "./sale-deps";

export const counterCommands: CounterCommands = {
  getMenu: () => pos.getMenu<Menu>(),
  arListAccounts: () => pos.arListAccounts<Account[]>(),
  // The counter adds an account by its name alone; phone and note stay unset.
  arCreateAccount: (a) =>
    pos.arCreateAccount<Account>({ input: a.input as ArAccountInput }),
  customerLookup: (a) => pos.customerLookup<CustomerCard>(a),
  campaignQuote: (a) => pos.campaignQuote<CampaignQuote | null>(a),
  dayOpen: (a) => pos.dayOpen(a),
  paymentIntentActive: (a) => pos.paymentIntentActive<PaymentIntent | null>(a),
  paymentIntentOpenCounter: (a) =>
    pos.paymentIntentOpenCounter<PaymentIntent>(a),
  paymentIntentConfirm: (a) => pos.paymentIntentConfirm<PaymentIntent>(a),
  paymentIntentUnconfirm: (a) => pos.paymentIntentUnconfirm<PaymentIntent>(a),
  paymentIntentCancel: (a) => pos.paymentIntentCancel(a),
  paymentIntentComplete: (a) => pos.paymentIntentComplete(a),
  // The sale input leaves `discount_value` out when there is none; the program reads it as absent.
  createOrderCounter: (a) =>
    pos.createOrderCounter<{ local_id: number; queue_no?: number | null }>({
      input: a.input as CreateOrderInput,
    }),
};
