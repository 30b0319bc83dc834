// The card charge by business as a screen holds it: the intent, whether "Sonra" holds its dialog back, and the
// terminal step under way. The bill's payment and the counter sale each keep one; the steps are in card-intent.ts.

import * as steps from "./card-intent";
import type { IntentCommands } from "./card-intent";
import type { PaymentIntent } from "./intent";

export interface ChargeHooks {
  /** A refusal, in the words to show. */
  fail: (message: string) => void;
  /** A notice, such as the cancelled intent's sentence. */
  notice: (message: string) => void;
  /** Every leg is confirmed: the payment goes on. */
  done: () => Promise<void>;
  log?: (msg: string, err: unknown) => void;
}

export class CardCharge {
  intent = $state<PaymentIntent | null>(null);
  later = $state(false);
  intentBusy = $state(false);

  #commands: IntentCommands;
  #hooks: ChargeHooks;

  constructor(commands: IntentCommands, hooks: ChargeHooks) {
    this.#commands = commands;
    this.#hooks = hooks;
  }

  /** The intent dialog's intent: none while "Sonra" holds it back. */
  get shown(): PaymentIntent | null {
    return this.later ? null : this.intent;
  }

  takeOver(found: PaymentIntent | null): boolean {
    return steps.takeOver(this, found);
  }

  open(open: () => Promise<PaymentIntent>): Promise<boolean> {
    return steps.openIntent(this, open, this.#hooks.fail);
  }

  drop(untouchedOnly: boolean): void {
    steps.dropIntent(this, this.#commands, untouchedOnly);
  }

  complete(orderLocalId: number): Promise<void> {
    const log = this.#hooks.log;
    return steps.completeIntent(this, this.#commands, orderLocalId, log);
  }

  async confirmLeg(businessId: number): Promise<void> {
    const h = this.#hooks;
    if (await steps.confirmLeg(this, this.#commands, businessId, h.fail))
      await h.done();
  }

  unconfirmLeg(businessId: number): Promise<void> {
    const fail = this.#hooks.fail;
    return steps.unconfirmLeg(this, this.#commands, businessId, fail);
  }

  cancel = (): Promise<void> =>
    steps.cancelIntent(this, this.#commands, this.#hooks.fail, (m) =>
      this.#hooks.notice(m),
    );
}
