// The counter sale screen's state and actions: the basket with its local copy, the day gate, the checkout fields,
// sending the sale and the quick cash sale. The accounts, the package order, the split, the campaign quote and the
// card charge by business are parts of their own; the commands, the coupon entry and the frame's reset come in as
// parameters, so every rule runs against fakes in tests.

import { newIdempotencyKey } from "$lib/idempotency";
import { AccountBook } from "$lib/payment/accounts.svelte";
import { roundingStep } from "$lib/payment/amounts";
import { CardCharge } from "$lib/payment/card-charge.svelte";
import {
  friendlyError,
  isPrintFailedSaved,
  needsApproval,
} from "$lib/commands/errors";
import type { NewOrderItemInput } from "$lib/commands/types";
import { EMPTY_MENU, type Menu } from "$lib/order-entry/menu";
import {
  cardAmount,
  cashRounding,
  footerHint,
  footerLabel,
  maySubmit,
  needsIntent,
  saleDoneText,
  saleInput,
  saleItems,
  saleTotals,
  wantsQuote,
  type CheckoutFields,
  type DiscountType,
  type SaleMethod,
} from "./checkout";
import { repeatOrder, type PastOrder } from "./customer";
import { PackageOrder } from "./package.svelte";
import { CounterCart } from "./cart.svelte";
import { DayOpening } from "./day-opening.svelte";
import { DelayedQuote } from "./quote.svelte";
import type { CounterDeps } from "./sale-deps";
import { SplitEntry } from "./split-entry.svelte";

export const TAKEN_OVER =
  "Yarım kalmış bir kart çekim akışı bulundu — kaldığı yerden devam edebilirsiniz.";

export class CounterSale {
  menu = $state<Menu>(structuredClone(EMPTY_MENU));
  menuLoading = $state(true);

  // Checkout fields.
  customerName = $state("");
  method = $state<SaleMethod>("nakit");
  provider = $state<string | null>(null);
  accountId = $state<number | null>(null);
  discountType = $state<DiscountType | null>(null);
  discountValue = $state(0);
  pin = $state("");
  showPin = $state(false);
  cashReceived = $state<number | null>(null);

  requestId: string | null = null;
  submitting = $state(false);

  readonly cart: CounterCart;
  readonly accounts: AccountBook;
  readonly pack = new PackageOrder();
  readonly split = new SplitEntry(
    () => this.total,
    () => this.cart.lines,
  );
  readonly card: CardCharge;
  readonly day: DayOpening;
  readonly #quote = new DelayedQuote();

  #deps: CounterDeps;
  #fail = (message: string) => this.#deps.toast("err", message);

  constructor(deps: CounterDeps) {
    this.#deps = deps;
    this.accounts = new AccountBook(deps.commands);
    this.cart = new CounterCart(deps.basket, () => {
      this.requestId = null;
      this.#totalChanged();
    });
    this.day = new DayOpening({
      dayOpen: (a) => deps.commands.dayOpen(a),
      loadDay: deps.loadDay,
      toast: deps.toast,
    });
    this.card = new CardCharge(deps.commands, {
      fail: this.#fail,
      notice: (m) => deps.toast("ok", m),
      done: () => this.submit(),
      log: deps.log,
    });
  }

  get quote() {
    return this.#quote.value;
  }

  get totals() {
    return saleTotals(
      this.cart.subtotal,
      this.discountType,
      this.discountValue,
      this.#deps.coupon.applied,
      this.quote,
    );
  }

  get total(): number {
    return this.totals.total;
  }

  get roundingStep(): number {
    return roundingStep(this.#deps.settings()?.cash_rounding);
  }

  get cash() {
    return cashRounding(this.total, this.roundingStep);
  }

  get fields(): CheckoutFields {
    const s = this.split;
    return {
      lines: this.cart.lines,
      method: this.method,
      provider: this.provider,
      accountId: this.accountId,
      customerName: this.customerName,
      packageOn: this.pack.on,
      delivery: this.pack.delivery,
      split: s.amounts,
      splitMode: s.mode,
      splitProvider: s.provider,
      lineMethods: s.lineMethods,
      discountType: this.discountType,
      discountValue: this.discountValue,
      pin: this.pin,
      coupon: this.#deps.coupon.applied,
      total: this.total,
    };
  }

  get items(): NewOrderItemInput[] {
    return saleItems(this.fields);
  }

  get canSubmit(): boolean {
    return maySubmit(this.fields);
  }

  get intentNeeded(): boolean {
    return needsIntent(this.fields);
  }

  get footerLabel(): string {
    return footerLabel(this.submitting, this.card.intent, this.intentNeeded);
  }

  get footerHint() {
    return footerHint(this.fields, this.card.intent);
  }

  async start(): Promise<void> {
    const d = this.#deps;
    this.cart.lines = d.basket.load();
    void d.loadDay();
    void d.refreshSettings().catch(() => {});
    void this.accounts.load();
    void this.#takeOverIntent();
    try {
      this.menu = await d.commands.getMenu();
    } catch (err) {
      d.toast("err", `Menü yüklenemedi: ${friendlyError(err)}`);
    } finally {
      this.menuLoading = false;
    }
  }

  dispose(): void {
    this.#quote.stop();
  }

  async #takeOverIntent(): Promise<void> {
    try {
      const found = await this.#deps.commands.paymentIntentActive({
        scope: "counter",
        sessionLocalId: null,
      });
      if (this.card.takeOver(found)) this.#deps.toast("ok", TAKEN_OVER);
    } catch {
      // Nothing half-finished to offer.
    }
  }

  async createAccount(): Promise<void> {
    if (this.submitting) return;
    const id = await this.accounts.create(this.#fail);
    if (id !== null) this.accountId = id;
  }

  #requote(): void {
    const wanted = wantsQuote(
      this.cart.lines.length,
      this.discountType,
      this.#deps.coupon.applied !== null,
    );
    this.#quote.ask(wanted, () =>
      this.#deps.commands.campaignQuote({ items: this.items }),
    );
  }

  /** The checkout opens from the cart panel's method and name; everything else starts over. */
  openCheckout(): void {
    if (this.method !== "nakit" && this.method !== "kart")
      this.method = "nakit";
    this.provider = null;
    this.accountId = this.accounts.only;
    this.accounts.newName = "";
    this.discountType = null;
    this.discountValue = 0;
    this.split.reset(this.cart.subtotal);
    this.pack.clear();
    this.cashReceived = null;
    this.#requote();
  }

  closeCheckout(): void {
    this.discountType = null;
    this.discountValue = 0;
    const c = this.#deps.coupon;
    if (c.applied || c.code !== "") c.clear();
    this.cashReceived = null;
    this.card.drop(true);
    this.card.later = false;
    this.#requote();
  }

  setMethod(m: SaleMethod): void {
    if (m === this.method) return;
    this.method = m;
    if (m !== "nakit") this.cashReceived = null;
    this.#refit();
  }

  /** The cart panel's chips. */
  setPanelMethod(m: "nakit" | "kart"): void {
    this.setMethod(m);
  }

  setDiscount(type: DiscountType | null, value: number): void {
    this.discountType = type;
    this.discountValue = type === null ? 0 : value;
    this.#totalChanged();
  }

  async applyCoupon(): Promise<void> {
    if (this.submitting) return;
    await this.#deps.coupon.apply(this.items);
    this.#totalChanged();
  }

  removeCoupon(): void {
    this.#deps.coupon.clear();
    this.#totalChanged();
  }

  // The split follows the total when a discount changes it.
  #refit(): void {
    if (this.method === "parcali") this.split.refit();
  }

  #totalChanged(): void {
    this.#refit();
    this.#requote();
  }

  lookupPhone(): Promise<void> {
    return this.pack.lookupPhone((phone) =>
      this.#deps.commands.customerLookup({ phone }),
    );
  }

  repeat(order: PastOrder): void {
    const made = repeatOrder(
      this.menu,
      order,
      this.pack.on ? "paket" : "dinein",
    );
    if (made.lines.length > 0)
      this.cart.lines = [...this.cart.lines, ...made.lines];
    if (made.toast) this.#deps.toast("ok", made.toast);
  }

  /** Sends the sale; a failure keeps everything, the request id included, for a retry. */
  async submit(): Promise<void> {
    if (this.submitting || !this.canSubmit) return;
    this.submitting = true;
    try {
      await this.#send();
    } finally {
      this.submitting = false;
    }
  }

  async #send(): Promise<void> {
    const d = this.#deps;
    const c = d.commands;
    if (this.intentNeeded) {
      const open = () =>
        c.paymentIntentOpenCounter({
          items: this.items,
          cardTotal: cardAmount(this.fields),
        });
      if (!(await this.card.open(open))) return;
    }
    this.requestId ??= newIdempotencyKey();
    const sold = this.cart.lines.map((l) => ({ name: l.name, qty: l.qty }));
    const customer = this.customerName.trim();
    let order: { local_id: number; queue_no?: number | string | null };
    try {
      order = await c.createOrderCounter({
        input: saleInput(this.fields, this.requestId),
      });
    } catch (err) {
      if (isPrintFailedSaved(err)) {
        d.toast("err", friendlyError(err), { sticky: true });
        // Every leg was taken before the sale went out; a pending intent would come back as half-finished.
        this.card.drop(false);
        this.#cleared(false);
        return;
      }
      if (needsApproval(err)) this.showPin = true;
      d.toast("err", `Sipariş oluşturulamadı: ${friendlyError(err)}`);
      return;
    }
    await this.card.complete(order.local_id);
    d.toast("ok", saleDoneText(order.queue_no));
    const s = d.settings();
    if (s?.order_confirm_sound !== false) d.chime();
    d.announce(sold, customer, s?.tts_order_enabled === true, order.queue_no);
    this.#cleared(true);
  }

  #cleared(withPin: boolean): void {
    this.#deps.resetFrame();
    this.discountType = null;
    this.discountValue = 0;
    if (withPin) {
      this.pin = "";
      this.showPin = false;
    }
    this.#deps.coupon.reset();
    this.#deps.basket.clear();
    this.pack.clear();
    this.requestId = null;
  }

  /** "HIZLI NAKİT SATIŞ": cash, no name, no package, no checkout. */
  async quickCash(): Promise<void> {
    if (this.submitting || this.cart.lines.length === 0) return;
    this.method = "nakit";
    this.provider = null;
    this.accountId = null;
    this.customerName = "";
    this.pack.clear();
    await this.submit();
  }
}
