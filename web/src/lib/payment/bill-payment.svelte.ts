// The bill payment dialog's state and its commands: the prepaid amount and a taken-over card intent on opening, the
// single payment or the parts, the credit-limit approval, the close in its fixed order and the reset on dismissal.

import { errorText, foldTr, friendlyError } from "$lib/commands/errors";
import { mealCardProviders } from "$lib/labels";
import { cancelIntent, confirmLeg, unconfirmLeg } from "./card-intent";
import { round2 } from "$lib/money";
import { addCash, change } from "./amounts";
import {
  accountCharges,
  addPart,
  billAmounts,
  cardTotal,
  checkClose,
  closedText,
  equalParts,
  liveItems,
  pickParts,
  QR_LOCK_ERROR,
  removePart,
  sentMethod,
  splitsSent,
  takesCash,
  tapItem,
  withMethod,
  type BillMethod,
  type BillPart,
  type ChargeType,
  type CloseFields,
  type LiveItem,
  type PartMethod,
} from "./bill";
import { anyConfirmed, awaitsLegs, type PaymentIntent } from "./intent";
import { byTurkishName } from "$lib/collate";
import type {
  BillAccount,
  BillPaymentDeps,
  PaidSession,
} from "./bill-payment-deps";

// The bill was closed and only its slip failed: the close must not be offered again.
const closedButUnprinted = (err: unknown) =>
  foldTr(errorText(err)).includes("kapatildi ancak yazici hatasi");

export class BillPayment {
  session = $state<PaidSession | null>(null);
  accounts = $state<BillAccount[]>([]);
  accountsFailed = $state(false);
  newAccountName = $state("");
  creatingAccount = $state(false);

  #method = $state<BillMethod>("cash");
  provider = $state<string | null>(null);
  #accountId = $state<number | null>(null);

  chargeType = $state<ChargeType>("amount");
  chargeValue = $state(0);
  tipPercent = $state<number | null>(0);
  customTip = $state<number | null>(null);
  cashReceived = $state(0);

  split = $state(false);
  #parts = $state<BillPart[]>([]);
  pick = $state(false);
  activePart = $state(0);
  partCash = $state<Record<number, number>>({});

  prepaid = $state(0);
  creditPrompt = $state(false);
  approved = $state(false);
  pin = $state("");
  closing = $state(false);
  error = $state<string | null>(null);

  intent = $state<PaymentIntent | null>(null);
  intentBusy = $state(false);
  later = $state(false);
  force = $state(false);

  #deps: BillPaymentDeps;
  #openSeq = 0;

  constructor(deps: BillPaymentDeps) {
    this.#deps = deps;
  }

  /** Once, when the dialog is made: the settings and the accounts. */
  start(): void {
    void this.#deps.refreshSettings().catch(() => {});
    void this.loadAccounts();
  }

  get rounding(): number {
    return Number(this.#deps.settings()?.cash_rounding ?? 0) || 0;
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
    if (
      m === "account" &&
      this.#accountId === null &&
      this.accounts.length === 1
    )
      this.#accountId = this.accounts[0].local_id;
    this.#withdraw();
  }

  get accountId(): number | null {
    return this.#accountId;
  }

  set accountId(id: number | null) {
    this.#accountId = id;
    this.#withdraw();
  }

  get parts(): BillPart[] {
    return this.#parts;
  }

  set parts(next: BillPart[]) {
    this.#parts = next;
    this.#withdraw();
  }

  get fields(): CloseFields {
    return {
      split: this.split,
      pick: this.pick,
      parts: this.#parts,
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

  /** The intent dialog's intent: none while "Sonra" holds it back. */
  get shownIntent(): PaymentIntent | null {
    return this.later ? null : this.intent;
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
          if (still() && anyConfirmed(intent)) {
            this.intent = intent;
            this.later = false;
          }
        })
        .catch(() => {}),
    ]);
  }

  /** The bill changed on screen (a reload): the amounts follow it, the entries stay. */
  update(session: PaidSession): void {
    if (this.session?.local_id === session.local_id) this.session = session;
  }

  async loadAccounts(): Promise<void> {
    try {
      const list = await this.#deps.commands.arListAccounts();
      this.accounts = Array.isArray(list) ? byTurkishName(list) : [];
      this.accountsFailed = false;
    } catch {
      this.accounts = [];
      this.accountsFailed = true;
    }
  }

  async createAccount(): Promise<number | null> {
    const name = this.newAccountName.trim();
    if (name === "" || this.creatingAccount) return null;
    this.creatingAccount = true;
    try {
      const made = await this.#deps.commands.arCreateAccount({
        input: { name },
      });
      await this.loadAccounts();
      this.newAccountName = "";
      return made.local_id;
    } catch (err) {
      this.error = friendlyError(err);
      return null;
    } finally {
      this.creatingAccount = false;
    }
  }

  addReceived(amount: number): void {
    this.cashReceived = addCash(this.cashReceived, amount);
  }

  setSplit(on: boolean): void {
    if (on === this.split) return;
    this.split = on;
    if (on && this.#parts.length === 0)
      this.parts = equalParts(this.amounts.m, 2);
    this.#withdraw();
  }

  splitEqually(n: number): void {
    this.parts = equalParts(this.amounts.m, n);
    this.pick = false;
    this.partCash = {};
  }

  startPick(): void {
    this.pick = true;
    this.parts = pickParts();
    this.activePart = 0;
  }

  addPart(): void {
    this.parts = addPart(this.#parts, this.amounts.m);
  }

  removePart(index: number): void {
    if (this.#parts.length <= 1) return;
    this.parts = removePart(this.#parts, index);
    this.partCash = {};
    this.activePart = Math.min(this.activePart, this.#parts.length - 1);
  }

  setPartMethod(index: number, method: PartMethod): void {
    this.parts = this.#parts.map((p, i) =>
      i === index
        ? withMethod(
            p,
            method,
            this.accounts.map((a) => a.local_id),
          )
        : p,
    );
  }

  patchPart(index: number, patch: Partial<BillPart>): void {
    this.parts = this.#parts.map((p, i) =>
      i === index ? { ...p, ...patch } : p,
    );
  }

  setPartAmount(index: number, value: number): void {
    this.patchPart(index, { amount: round2(Math.max(0, value)) });
  }

  tap(item: LiveItem): void {
    this.parts = tapItem(this.#parts, this.activePart, item, this.items);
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
      if (check.parts) this.#parts = check.parts;
      this.error = check.error;
      return;
    }
    if (!this.approved) {
      for (const charge of accountCharges(f)) {
        let over = false;
        try {
          over = (await c.arWouldExceedLimit(charge)) === true;
        } catch {
          over = false;
        }
        if (over) {
          this.creditPrompt = true;
          return;
        }
      }
    }
    if (this.intentNeeded) {
      try {
        this.intent = await c.paymentIntentOpenSession({
          sessionLocalId: s.local_id,
          cardTotal: this.cardAmount,
        });
        this.later = false;
      } catch (err) {
        this.error = `Kart çekim akışı açılamadı: ${friendlyError(err)}`;
        return;
      }
      if (awaitsLegs(this.intent)) return;
    }
    this.error = null;
    const { sc, tip } = this.amounts;
    const pin =
      this.approved && this.pin.trim() !== "" ? this.pin.trim() : null;
    let result: unknown = null;
    try {
      await c.setSessionTip({ sessionId: s.local_id, tip });
      result = this.split
        ? await c.closeSessionSplit({
            sessionId: s.local_id,
            serviceCharge: sc,
            splits: splitsSent(this.#parts, this.pick),
            force: this.force,
            approverPin: pin,
          })
        : await c.closeSession({
            sessionId: s.local_id,
            serviceCharge: sc,
            paymentMethod: sentMethod(this.#method),
            mealCardProvider:
              this.#method === "meal_card" ? this.provider : null,
            accountId: this.#method === "account" ? this.#accountId : null,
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
    const intent = this.intent;
    if (intent) {
      try {
        await d.commands.paymentIntentComplete({
          uid: intent.uid,
          orderLocalId: s.local_id,
        });
      } catch (err) {
        d.log?.("payment intent complete failed", err);
      }
      this.intent = null;
    }
    this.#reset();
  }

  async confirmLeg(businessId: number): Promise<void> {
    if (await confirmLeg(this, this.#deps.commands, businessId, this.#fail))
      await this.close();
  }

  unconfirmLeg(businessId: number): Promise<void> {
    return unconfirmLeg(this, this.#deps.commands, businessId, this.#fail);
  }

  cancelIntent(): Promise<void> {
    return cancelIntent(this, this.#deps.commands, this.#fail, (m) =>
      this.#deps.toast("ok", m),
    );
  }

  #fail = (message: string) => {
    this.error = message;
  };

  /** Closing without paying: the entries go, and an intent nobody has charged yet is cancelled quietly. */
  dismiss(): void {
    const intent = this.intent;
    if (intent && !anyConfirmed(intent)) {
      void this.#deps.commands
        .paymentIntentCancel({ uid: intent.uid })
        .catch(() => {});
      this.intent = null;
    }
    this.#reset();
  }

  #reset(): void {
    this.#openSeq++;
    this.tipPercent = 0;
    this.customTip = null;
    this.#parts = [];
    this.split = false;
    this.pick = false;
    this.activePart = 0;
    this.partCash = {};
    this.chargeValue = 0;
    this.force = false;
    this.pin = "";
    this.cashReceived = 0;
    this.creditPrompt = false;
    this.approved = false;
    this.error = null;
    this.later = false;
  }
}
