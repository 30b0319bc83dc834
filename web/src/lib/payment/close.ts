// The bill's close as the program takes it: which account charges need a manager over the credit limit, and the
// one close command, single or in parts.

import { errorText, foldTr } from "$lib/commands/errors";
import {
  accountCharges,
  sentMethod,
  splitsSent,
  type CloseFields,
} from "./bill";
import type { BillPaymentCommands } from "./bill-payment-deps";

/** The bill was closed and only its slip failed: the close must not be offered again. */
export const closedButUnprinted = (err: unknown) =>
  foldTr(errorText(err)).includes("kapatildi ancak yazici hatasi");

/** Some account charge would pass its limit; a check that fails counts as within it. */
export async function overCreditLimit(
  c: Pick<BillPaymentCommands, "arWouldExceedLimit">,
  f: CloseFields,
): Promise<boolean> {
  for (const charge of accountCharges(f)) {
    const over = await c.arWouldExceedLimit(charge).catch(() => false);
    if (over === true) return true;
  }
  return false;
}

export interface CloseRequest {
  sessionId: number;
  serviceCharge: number;
  force: boolean;
  approverPin: string | null;
}

/** The close of the fields: the parts when split, else the one method with its provider or account. */
export function sendClose(
  c: Pick<BillPaymentCommands, "closeSession" | "closeSessionSplit">,
  f: CloseFields,
  r: CloseRequest,
): Promise<unknown> {
  if (f.split)
    return c.closeSessionSplit({ ...r, splits: splitsSent(f.parts, f.pick) });
  return c.closeSession({
    ...r,
    paymentMethod: sentMethod(f.method),
    mealCardProvider: f.method === "meal_card" ? f.provider : null,
    accountId: f.method === "account" ? f.accountId : null,
  });
}
