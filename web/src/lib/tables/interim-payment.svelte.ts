// The interim payment of an open table bill: a part of it paid in cash, by card, meal card or on a customer's
// account, with the duplicate-charge question, the account's credit-limit PIN and the close when it is paid in full.

import {
  friendlyError,
  isCreditLimit,
  isPrintFailedSaved,
} from "$lib/commands/errors";
import { createIdempotencyKey } from "$lib/idempotency";
import { mealCardProviders } from "$lib/labels";
import { formatMoney } from "$lib/money";
import {
  asksDuplicate,
  interimAmount,
  type InterimAccount,
  type InterimMethod,
} from "./actions";
import type { BillActionDeps, SessionPaymentStatus } from "./bill-action-deps";

export class InterimPayment {
  shown = $state(false);
  method = $state<InterimMethod>("nakit");
  /** null while the field is empty. */
  amount = $state<number | null>(null);
  // Kept between openings, as the operator's venue mostly takes one card.
  provider = $state(mealCardProviders[0][0]);
  slipNo = $state("");
  accountId = $state<number | null>(null);
  status = $state<SessionPaymentStatus | null>(null);
  accounts = $state<InterimAccount[]>([]);
  accountsFailed = $state(false);
  duplicate = $state(false);
  /** The credit-limit question's PIN; null while it is not asked. */
  creditPin = $state<string | null>(null);

  #deps: BillActionDeps;
  #key = createIdempotencyKey();

  constructor(deps: BillActionDeps) {
    this.#deps = deps;
  }

  get paying(): boolean {
    return this.#deps.screen.busy.partialPayment === true;
  }

  /** A new bill on the screen forgets the dialog and the kept id. */
  reset(): void {
    this.shown = false;
    this.#key.done();
  }

  async open(): Promise<void> {
    const b = this.#deps.screen.bill;
    if (!b) return;
    const c = this.#deps.commands;
    this.amount = null;
    this.method = "nakit";
    this.slipNo = "";
    this.duplicate = false;
    this.creditPin = null;
    this.#key.done();
    const [status, accounts] = await Promise.allSettled([
      c.sessionPaymentStatus({ sessionId: b.local_id }),
      c.arListAccounts(),
    ]);
    this.status = status.status === "fulfilled" ? (status.value ?? null) : null;
    this.accounts =
      accounts.status === "fulfilled" && Array.isArray(accounts.value)
        ? accounts.value
        : [];
    this.accountsFailed = accounts.status === "rejected";
    this.accountId = null;
    this.shown = true;
  }

  // A changed payment is another payment: the warning and the kept id go.
  #changed(): void {
    this.duplicate = false;
    this.#key.done();
  }

  setMethod(m: InterimMethod): void {
    if (this.method === m) return;
    this.method = m;
    this.#changed();
  }

  setAmount(a: number | null): void {
    if (this.amount === a) return;
    this.amount = a;
    this.#changed();
  }

  setAccount(id: number | null): void {
    if (this.accountId === id) return;
    this.accountId = id;
    this.#changed();
  }

  fillRemaining(): void {
    if (this.status) this.setAmount(this.status.remaining);
  }

  // Paid in full: the bill is closed, so the screen leaves it.
  #closedByPayment(text: string, sticky = false): void {
    this.shown = false;
    this.#deps.screen.billClosed();
    this.#deps.toast(sticky ? "err" : "ok", text, { sticky });
    this.#deps.leave();
  }

  async #afterPartial(
    status: SessionPaymentStatus,
    closedText: string,
    partText: string,
  ): Promise<void> {
    this.status = status;
    if (status.closed) {
      this.#closedByPayment(closedText);
      return;
    }
    this.#deps.toast(
      "ok",
      `${partText} Kalan: ${formatMoney(status.remaining)}`,
    );
    this.amount = null;
    await this.#deps.screen.reload().catch(() => {});
  }

  // The money is taken and the bill closed; only its slip failed. Saying it was not taken would invite a second charge.
  async #savedNotPrinted(sessionId: number, err: unknown): Promise<void> {
    try {
      this.status = await this.#deps.commands.sessionPaymentStatus({
        sessionId,
      });
    } catch {
      // The map shows the bill's state anyway.
    }
    this.#key.done();
    this.#closedByPayment(friendlyError(err), true);
  }

  async #payAccount(
    sessionId: number,
    amount: number,
    accountId: number,
    approverPin: string | null,
  ): Promise<void> {
    try {
      const status = await this.#deps.commands.addSessionPaymentAccount({
        sessionId,
        amount,
        accountId,
        note: null,
        approverPin,
      });
      await this.#afterPartial(
        status,
        "Cari hesaba yazıldı — adisyon tamamen ödendi, kapatıldı.",
        "Cari hesaba yazıldı.",
      );
    } catch (err) {
      if (isPrintFailedSaved(err)) return this.#savedNotPrinted(sessionId, err);
      if (approverPin === null && isCreditLimit(err)) {
        this.creditPin = "";
        return;
      }
      this.#deps.toast("err", `Ara tahsilat alınamadı: ${friendlyError(err)}`);
    }
  }

  async #seenMomentsAgo(
    sessionId: number,
    method: InterimMethod,
    amount: number,
  ): Promise<boolean> {
    try {
      return (
        (await this.#deps.commands.checkDuplicateCharge({
          sessionId,
          method,
          amount,
          windowSec: null,
        })) === true
      );
    } catch {
      return false;
    }
  }

  async pay(): Promise<void> {
    const { screen, toast, commands } = this.#deps;
    const b = screen.bill;
    if (!b || this.paying) return;
    const { amount, capped } = interimAmount(
      this.amount,
      this.status ? this.status.remaining : null,
    );
    if (capped !== null)
      toast(
        "err",
        `Tutar kalanı aşıyor — ${formatMoney(capped)} olarak sınırlandı.`,
      );
    if (!(amount > 0)) return;
    const method = this.method;
    if (method === "account" && this.accountId === null) {
      toast("err", "Cari tahsilat için hesap seçin.");
      return;
    }
    const sessionId = b.local_id;
    await screen.run("partialPayment", async () => {
      if (method === "account") {
        await this.#payAccount(
          sessionId,
          amount,
          this.accountId as number,
          null,
        );
        return;
      }
      if (
        asksDuplicate(method) &&
        !this.duplicate &&
        (await this.#seenMomentsAgo(sessionId, method, amount))
      ) {
        this.duplicate = true;
        return;
      }
      // The same payment tried again after an unclear failure carries the same id, so it is taken once.
      const idemUid = this.#key.for({
        method,
        amount,
        account: this.accountId,
      });
      const slip = this.slipNo.trim();
      try {
        const status = await commands.addSessionPayment({
          sessionId,
          method,
          amount,
          mealCardProvider: method === "meal_card" ? this.provider : null,
          txnRef: null,
          slipNo: method !== "nakit" && slip !== "" ? slip : null,
          last4: null,
          idemUid,
        });
        this.slipNo = "";
        this.duplicate = false;
        this.#key.done();
        await this.#afterPartial(
          status,
          "Adisyon tamamen ödendi — kapatıldı.",
          "Ara tahsilat alındı.",
        );
      } catch (err) {
        if (isPrintFailedSaved(err))
          return this.#savedNotPrinted(sessionId, err);
        toast("err", `Ara tahsilat alınamadı: ${friendlyError(err)}`);
      }
    });
  }

  /** "Onayla" of the credit-limit question: with a PIN the charge is repeated; without one it is dropped. */
  async approveCredit(): Promise<void> {
    const b = this.#deps.screen.bill;
    const pin = (this.creditPin ?? "").trim();
    this.creditPin = null;
    if (!b || pin === "" || this.accountId === null) return;
    const { amount } = interimAmount(
      this.amount,
      this.status ? this.status.remaining : null,
    );
    const accountId = this.accountId;
    await this.#deps.screen.run("partialPayment", () =>
      this.#payAccount(b.local_id, amount, accountId, pin),
    );
  }

  cancelCredit(): void {
    this.creditPin = null;
  }
}
