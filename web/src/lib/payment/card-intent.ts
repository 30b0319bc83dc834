// The card-intent flow the bill's payment and the counter sale share: taking over a half-finished intent, opening
// one, confirming and taking back one business's terminal charge, cancelling, and completing it once paid. One
// terminal step runs at a time (`intentBusy`); a refusal goes to `fail`.

import { friendlyError } from "$lib/commands/errors";
import {
  anyConfirmed,
  awaitsLegs,
  INTENT_CANCELLED,
  type PaymentIntent,
} from "./intent";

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
  paymentIntentComplete(a: {
    uid: string;
    orderLocalId: number;
  }): Promise<unknown>;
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

/** An intent found on opening is taken over only when a business has already charged its part. */
export function takeOver(
  host: IntentHost,
  found: PaymentIntent | null,
): boolean {
  if (!found || !anyConfirmed(found)) return false;
  host.intent = found;
  host.later = false;
  return true;
}

/** Opens the intent of the card part; true when the payment may go on now, with no terminal left to wait for. */
export async function openIntent(
  host: IntentHost,
  open: () => Promise<PaymentIntent>,
  fail: (message: string) => void,
): Promise<boolean> {
  try {
    host.intent = await open();
    host.later = false;
  } catch (err) {
    fail(`Kart çekim akışı açılamadı: ${friendlyError(err)}`);
    return false;
  }
  return !awaitsLegs(host.intent);
}

/** Forgets the intent and cancels it quietly; `untouchedOnly` keeps one a business has already charged. */
export function dropIntent(
  host: IntentHost,
  commands: IntentCommands,
  untouchedOnly: boolean,
): void {
  const intent = host.intent;
  if (!intent || (untouchedOnly && anyConfirmed(intent))) return;
  host.intent = null;
  void commands.paymentIntentCancel({ uid: intent.uid }).catch(() => {});
}

/** After the payment the intent is completed with what it paid; a failure is only logged, the money is taken. */
export async function completeIntent(
  host: IntentHost,
  commands: IntentCommands,
  orderLocalId: number,
  log?: (msg: string, err: unknown) => void,
): Promise<void> {
  const intent = host.intent;
  if (!intent) return;
  host.intent = null;
  try {
    await commands.paymentIntentComplete({ uid: intent.uid, orderLocalId });
  } catch (err) {
    log?.("kart çekim akışı tamamlanamadı", err);
  }
}
