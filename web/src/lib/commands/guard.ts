// The screen guard: no guarded command runs while the business is suspended or the screen is PIN-locked.
// The two predicates belong to the sync and cashier stores, which register them when they load; until then
// nothing is suspended or locked.

import { invoke, type InvokeArgs } from "./invoke";
import { lockScreenCommands } from "./manifest";

export const SUSPENDED_REFUSAL =
  "İşletme askıya alınmıştır. Tüm işlemler durdurulmuştur.";
export const LOCKED_REFUSAL =
  "Ekran kilitli. Devam etmek için PIN ile giriş yapın.";

let isSuspended: () => boolean = () => false;
let isLocked: () => boolean = () => false;

export function setSuspendedPredicate(predicate: () => boolean): void {
  isSuspended = predicate;
}

export function setLockedPredicate(predicate: () => boolean): void {
  isLocked = predicate;
}

/** Invokes a command unless the guard refuses it; a refusal happens before anything runs. */
export function guardedInvoke<T = unknown>(
  name: string,
  args: InvokeArgs = {},
): Promise<T> {
  // Read at every call, so a lock, an unlock or a suspension counts from the next call on.
  if (isSuspended()) return Promise.reject(SUSPENDED_REFUSAL);
  if (isLocked() && !lockScreenCommands.has(name))
    return Promise.reject(LOCKED_REFUSAL);
  return invoke<T>(name, args);
}
