// The card-intent steps the bill's payment and the counter sale share: confirming and taking back one business's
// terminal charge, and cancelling the intent. One step runs at a time (`intentBusy`); a refusal goes to `fail`.

import { friendlyError } from "$lib/commands/errors";
import { INTENT_CANCELLED, type PaymentIntent } from "./intent";

export interface IntentHost {
  intent: PaymentIntent | null;
  intentBusy: boolean;
  later: boolean;
}

export interface IntentCommands {
  paymentIntentConfirm(a: {
    uid: string;
    businessId: number;
  }): Promise<PaymentIntent>;
  paymentIntentUnconfirm(a: {
    uid: string;
    businessId: number;
  }): Promise<PaymentIntent>;
  paymentIntentCancel(a: { uid: string }): Promise<unknown>;
}

async function step(
  host: IntentHost,
  fail: (message: string) => void,
  run: (intent: PaymentIntent) => Promise<void>,
): Promise<void> {
  const intent = host.intent;
  if (!intent || host.intentBusy) return;
  host.intentBusy = true;
  try {
    await run(intent);
  } catch (err) {
    fail(friendlyError(err));
  } finally {
    host.intentBusy = false;
  }
}

/** Confirms one business's charge; true once every leg is confirmed (the host then finishes the payment). */
export async function confirmLeg(
  host: IntentHost,
  commands: IntentCommands,
  businessId: number,
  fail: (message: string) => void,
): Promise<boolean> {
  let done = false;
  await step(host, fail, async (intent) => {
    host.intent = await commands.paymentIntentConfirm({
      uid: intent.uid,
      businessId,
    });
    done =
      !!host.intent && host.intent.legs.every((l) => l.status === "confirmed");
  });
  return done;
}

export function unconfirmLeg(
  host: IntentHost,
  commands: IntentCommands,
  businessId: number,
  fail: (message: string) => void,
): Promise<void> {
  return step(host, fail, async (intent) => {
    host.intent = await commands.paymentIntentUnconfirm({
      uid: intent.uid,
      businessId,
    });
  });
}

/** Cancels the intent; `cancelled` gets the sentence to show. */
export function cancelIntent(
  host: IntentHost,
  commands: IntentCommands,
  fail: (message: string) => void,
  cancelled: (message: string) => void,
): Promise<void> {
  return step(host, fail, async (intent) => {
    await commands.paymentIntentCancel({ uid: intent.uid });
    host.intent = null;
    host.later = false;
    cancelled(INTENT_CANCELLED);
  });
}
