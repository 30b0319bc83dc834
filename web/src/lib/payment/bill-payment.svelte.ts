// The bill payment dialog's state and its commands: the prepaid amount and a taken-over card intent on opening, the
// single payment or the parts, the credit-limit approval, the close in its fixed order and the reset on dismissal.
// The parts, the accounts and the card charge are parts of their own; the close's commands are in close.ts.

import { friendlyError } from "$lib/commands/errors";
import { byTurkishName } from "$lib/collate";
import { mealCardProviders } from "$lib/labels";
import { AccountBook } from "./accounts.svelte";
import { addCash, change, roundingStep } from "./amounts";
import {
  billAmounts,
  cardTotal,
  checkClose,
  closedText,
  liveItems,
  QR_LOCK_ERROR,
  takesCash,
  type BillMethod,
  type ChargeType,
  type CloseFields,
  type LiveItem,
} from "./bill";
import { BillParts } from "./bill-parts.svelte";
import type { BillPaymentDeps, PaidSession } from "./bill-payment-deps";
import { CardCharge } from "./card-charge.svelte";
import { closedButUnprinted, overCreditLimit, sendClose } from "./close";

export class BillPayment {
  session = $state<PaidSession | null>(null);

  #method = $state<BillMethod>("cash");
  provider = $state<string | null>(null);
  #accountId = $state<number | null>(null);

  chargeType = $state<ChargeType>("amount");
  chargeValue = $state(0);
  tipPercent = $state<number | null>(0);
  customTip = $state<number | null>(null);
  cashReceived = $state(0);

  prepaid = $state(0);
  creditPrompt = $state(false);
  approved = $state(false);
  pin = $state("");
  closing = $state(false);
  error = $state<string | null>(null);
  force = $state(false);

  readonly accounts: AccountBook;
  readonly parts: BillParts;
  readonly card: CardCharge;

  #deps: BillPaymentDeps;
  #openSeq = 0;
  #fail = (message: string) => {
    this.error = message;
  };

  constructor(deps: BillPaymentDeps) {
    this.#deps = deps;
    this.accounts = new AccountBook(deps.commands, byTurkishName);
    this.parts = new BillParts({
      amount: () => this.amounts.m,
      items: () => this.items,
      accountIds: () => this.accounts.list.map((a) => a.local_id),
      changed: () => this.#withdraw(),
    });
    this.card = new CardCharge(deps.commands, {
      fail: this.#fail,
      notice: (m) => deps.toast("ok", m),
      done: () => this.close(),
      log: deps.log,
    });
  }

  /** Once, when the dialog is made: the settings and the accounts. */
  start(): void {
    void this.#deps.refreshSettings().catch(() => {});
    void this.accounts.load();
  }

  get rounding(): number {
    return roundingStep(this.#deps.settings()?.cash_rounding);
  }

  get amounts() {
    const s = this.session;
    return billAmounts({
      subtotal: s?.subtotal ?? 0,
      remoteTotal: s?.remote_total,
      onlinePaid: s?.online_paid,
      prepaid: this.prepaid,
      chargeType: this.chargeType,
      chargeValue: this.chargeValue,
      tipPercent: this.tipPercent,
      customTip: this.customTip,
      method: this.method,
      rounding: this.rounding,
    });
  }

  get items(): LiveItem[] {
    return this.session ? liveItems(this.session.orders) : [];
  }

  get method(): BillMethod {
    return this.#method;
  }

  /** Choosing a method: a meal card takes the first provider, an account the only one; cash received is dropped. */
  set method(m: BillMethod) {
    if (m === this.#method) return;
    if (this.#method === "cash") this.cashReceived = 0;
    this.#method = m;
    if (m === "meal_card" && !this.provider)
      this.provider = mealCardProviders[0][0];
    if (m === "account" && this.#accountId === null)
      this.#accountId = this.accounts.only;
    this.#withdraw();
  }

  get accountId(): number | null {
    return this.#accountId;
  }

  set accountId(id: number | null) {
    this.#accountId = id;
    this.#withdraw();
  }

  get fields(): CloseFields {
    const p = this.parts;
    return {
      split: p.on,
      pick: p.pick,
      parts: p.list,
      method: this.#method,
      provider: this.provider,
      accountId: this.#accountId,
      m: this.amounts.m,
    };
  }

  get cardAmount(): number {
    return cardTotal(this.fields, this.amounts.a);
  }

  get intentNeeded(): boolean {
    return this.#deps.isMulti() && this.cardAmount > 0.005;
  }

  get change(): number {
    return change(this.cashReceived, this.amounts.cd);
  }

  /** Every open: the prepaid amount and a card intent with a confirmed leg, both only for the bill still shown. */
  async open(session: PaidSession): Promise<void> {
    const seq = ++this.#openSeq;
    const id = session.local_id;
    this.session = session;
    this.prepaid = 0;
    const still = () => seq === this.#openSeq && this.session?.local_id === id;
    const c = this.#deps.commands;
    await Promise.all([
      c
        .sessionPaymentStatus({ sessionId: id })
        .then((st) => {
          if (still()) this.prepaid = Number(st?.prepaid ?? 0) || 0;
        })
        .catch(() => {}),
      c
        .paymentIntentActive({ scope: "session", sessionLocalId: id })
        .then((intent) => {
          if (still()) this.card.takeOver(intent);
        })
        .catch(() => {}),
    ]);
  }

  /** The bill changed on screen (a reload): the amounts follow it, the entries stay. */
  update(session: PaidSession): void {
    if (this.session?.local_id === session.local_id) this.session = session;
  }

  /** A new account from the typed name; its id, or null when none was made (the reason on screen). */
  createAccount(): Promise<number | null> {
    return this.accounts.create(this.#fail);
  }

  addReceived(amount: number): void {
    this.cashReceived = addCash(this.cashReceived, amount);
  }

  setCharge(type: ChargeType, value: number): void {
    this.chargeType = type;
    this.chargeValue = Math.max(0, value);
  }

  cancelPrompt(): void {
    this.creditPrompt = false;
    this.approved = false;
  }

  /** "Yönetici Onayıyla Yaz": the approval is marked and the close runs again with the PIN. */
  async approveAndClose(): Promise<void> {
    if (this.closing || this.pin.trim() === "") return;
    this.approved = true;
    this.creditPrompt = false;
    await this.close();
  }

  // A change of the method, the account or the parts withdraws a given approval.
  #withdraw(): void {
    this.creditPrompt = false;
    this.approved = false;
  }

  /** The close in its order: checks, limits, the card intent, the tip, the close, then the drawer and the intent. */
  async close(): Promise<void> {
    const s = this.session;
    if (this.closing || !s) return;
    this.closing = true;
    try {
      await this.#close(s);
    } finally {
      this.closing = false;
    }
  }

  async #close(s: PaidSession): Promise<void> {
    const d = this.#deps;
    const c = d.commands;
    if (s.payment_lock && !this.force) {
      this.error = QR_LOCK_ERROR;
      return;
    }
    const f = this.fields;
    const check = checkClose(f);
    if (!check.ok) {
      if (check.parts) this.parts.mark(check.parts);
      this.error = check.error;
      return;
    }
    if (!this.approved && (await overCreditLimit(c, f))) {
      this.creditPrompt = true;
      return;
    }
    if (this.intentNeeded) {
      const open = () =>
        c.paymentIntentOpenSession({
          sessionLocalId: s.local_id,
          cardTotal: this.cardAmount,
        });
      if (!(await this.card.open(open))) return;
    }
    this.error = null;
    const { sc, tip } = this.amounts;
    const pin =
      this.approved && this.pin.trim() !== "" ? this.pin.trim() : null;
    let result: unknown = null;
    try {
      await c.setSessionTip({ sessionId: s.local_id, tip });
      result = await sendClose(c, f, {
        sessionId: s.local_id,
        serviceCharge: sc,
        force: this.force,
        approverPin: pin,
      });
    } catch (err) {
      if (closedButUnprinted(err)) {
        await this.#afterClose(s, f);
        d.toast("err", friendlyError(err), { sticky: true });
        d.onclosed(null);
        return;
      }
      const text = friendlyError(err);
      this.error = text;
      d.toast("err", `Kapatma hatası: ${text}`);
      if (this.approved) {
        this.approved = false;
        this.pin = "";
        this.creditPrompt = true;
      }
      return;
    }
    await this.#afterClose(s, f);
    d.toast("ok", closedText(s.table_no));
    d.onclosed(result);
  }

  async #afterClose(s: PaidSession, f: CloseFields): Promise<void> {
    const d = this.#deps;
    if (takesCash(f) && d.settings()?.drawer_auto_open !== false)
      await d.commands.openDrawer().catch(() => {});
    await this.card.complete(s.local_id);
    this.#reset();
  }

  /** Closing without paying: the entries go, and an intent nobody has charged yet is cancelled quietly. */
  dismiss(): void {
    this.card.drop(true);
    this.#reset();
  }

  #reset(): void {
    this.#openSeq++;
    this.tipPercent = 0;
    this.customTip = null;
    this.parts.reset();
    this.chargeValue = 0;
    this.force = false;
    this.pin = "";
    this.cashReceived = 0;
    this.creditPrompt = false;
    this.approved = false;
    this.error = null;
    this.card.later = false;
  }
}
