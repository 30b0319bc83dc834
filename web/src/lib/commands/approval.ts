// A command refused for want of a manager's consent is repeated once with the same arguments and a manager PIN.

import { needsApproval } from "./errors";

/**
 * Runs `call` without an approver; when the failure asks for a manager's approval, asks `askPin` and, given a PIN,
 * runs `call` again with it. No PIN (the prompt was cancelled) gives the original failure.
 */
export async function withApproval<T>(
  call: (approverPin: string | null) => Promise<T>,
  askPin: (failure: unknown) => Promise<string | null>,
): Promise<T> {
  try {
    return await call(null);
  } catch (failure) {
    if (!needsApproval(failure)) throw failure;
    const pin = await askPin(failure);
    if (pin === null) throw failure;
    return call(pin);
  }
}
