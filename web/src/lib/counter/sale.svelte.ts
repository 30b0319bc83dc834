// The counter sale screen's state and actions: the basket with its local copy, the day gate, the campaign quote,
// the checkout fields, the card charge by business, sending the sale and the quick cash sale. The commands, the
// coupon entry and the frame's reset come in as parameters, so every rule runs against fakes in tests.

import { newIdempotencyKey } from "$lib/idempotency";
import {
  cancelIntent,
  confirmLeg,
  unconfirmLeg,
} from "$lib/payment/card-intent";
import type { CartLine } from "$lib/basket";
import {
  friendlyError,
  isPrintFailedSaved,
  needsApproval,
} from "$lib/commands/errors";
import type { NewOrderItemInput } from "$lib/commands/types";
import { mealCardProviders } from "$lib/labels";
import { cartTotals } from "$lib/order-entry/lines";
import { EMPTY_MENU, type Menu } from "$lib/order-entry/menu";
import {
  anyConfirmed,
  awaitsLegs,
  type PaymentIntent,
} from "$lib/payment/intent";
import {
  cashRounding,
  footerHint,
  footerLabel,
  maySubmit,
  needsIntent,
  cardAmount,
  saleDoneText,
  saleInput,
  saleItems,
  saleTotals,
  wantsQuote,
  type CampaignQuote,
  type CheckoutFields,
  type DiscountType,
  type LineMethod,
  type SaleMethod,
  type SplitMode,
} from "./checkout";
import {
  lineModeSplit,
  rebalance,
  splitOutOfRange,
  splitStatus,
  typeSplit,
  type Split,
} from "./split";
import {
  phoneDigits,
  repeatOrder,
  type CustomerCard,
  type PastOrder,
} from "./customer";
import type { Account, CounterDeps } from "./sale-deps";

export const QUOTE_DELAY_MS = 150;
export const TAKEN_OVER =
  "Yarım kalmış bir kart çekim akışı bulundu — kaldığı yerden devam edebilirsiniz.";

const emptyDelivery = () => ({ name: "", phone: "", address: "", note: "" });

export class CounterSale {
  menu = $state<Menu>(structuredClone(EMPTY_MENU));
  menuLoading = $state(true);
  accounts = $state<Account[]>([]);
  accountsFailed = $state(false);

  #lines = $state<CartLine[]>([]);
  #basketText = "[]";

  // Checkout fields.
  customerName = $state("");
  method = $state<SaleMethod>("nakit");
  provider = $state<string | null>(null);
  accountId = $state<number | null>(null);
  newAccountName = $state("");
  creatingAccount = $state(false);
  discountType = $state<DiscountType | null>(null);
  discountValue = $state(0);
  pin = $state("");
  showPin = $state(false);
  packageOn = $state(false);
  delivery = $state(emptyDelivery());
  lookup = $state<CustomerCard | null>(null);
  lookupBusy = $state(false);
  #lookedUp: string | null = null;
  cashReceived = $state<number | null>(null);

  split = $state<Split>({ cash: 0, card: 0, meal: 0 });
  splitProvider = $state<string | null>(null);
  splitMode = $state<SplitMode>("tutar");
  lineMethods = $state<Record<string, LineMethod>>({});

  quote = $state<CampaignQuote | null>(null);
  #quoteTimer: ReturnType<typeof setTimeout> | null = null;
  #quoteSeq = 0;

  intent = $state<PaymentIntent | null>(null);
  later = $state(false);
  intentBusy = $state(false);
  requestId: string | null = null;
  submitting = $state(false);

  dayOpening = $state(false);

  #deps: CounterDeps;

  constructor(deps: CounterDeps) {
    this.#deps = deps;
  }

  get lines(): CartLine[] {
    return this.#lines;
  }

  /** Every change of the basket is kept locally and forgets the request id; the quote is asked again. */
  set lines(next: CartLine[]) {
    const text = JSON.stringify(next);
    this.#lines = next;
    if (text === this.#basketText) return;
    this.#basketText = text;
    this.requestId = null;
    this.#deps.basket.save(next);
    this.#refit();
    this.#requote();
  }

  get subtotal(): number {
    return cartTotals(this.#lines).subtotal;
  }

  get totalQty(): number {
    return cartTotals(this.#lines).totalQty;
  }

  get totals() {
    return saleTotals(
      this.subtotal,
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
    const r = Number(this.#deps.settings()?.cash_rounding ?? 0);
    return Number.isFinite(r) && r > 0 ? r : 0;
  }

  get cash() {
    return cashRounding(this.total, this.roundingStep);
  }

  get fields(): CheckoutFields {
    return {
      lines: this.#lines,
      method: this.method,
      provider: this.provider,
      accountId: this.accountId,
      customerName: this.customerName,
      packageOn: this.packageOn,
      delivery: this.delivery,
      split: this.split,
      splitMode: this.splitMode,
      splitProvider: this.splitProvider,
      lineMethods: this.lineMethods,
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
    return footerLabel(this.submitting, this.intent, this.intentNeeded);
  }

  get footerHint() {
    return footerHint(this.fields, this.intent);
  }

  get splitStatus() {
    return splitStatus(this.split, this.total);
  }

  /** The intent dialog's intent: none while "Sonra" holds it back. */
  get shownIntent(): PaymentIntent | null {
    return this.later ? null : this.intent;
  }

  async start(): Promise<void> {
    const d = this.#deps;
    this.lines = d.basket.load();
    void d.loadDay();
    void d.refreshSettings().catch(() => {});
    void this.loadAccounts();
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
    if (this.#quoteTimer) clearTimeout(this.#quoteTimer);
    this.#quoteTimer = null;
    this.#quoteSeq++;
  }

  async #takeOverIntent(): Promise<void> {
    try {
      const found = await this.#deps.commands.paymentIntentActive({
        scope: "counter",
        sessionLocalId: null,
      });
      if (found && anyConfirmed(found)) {
        this.intent = found;
        this.later = false;
        this.#deps.toast("ok", TAKEN_OVER);
      }
    } catch {
      // Nothing half-finished to offer.
    }
  }

  async loadAccounts(): Promise<void> {
    try {
      this.accounts = (await this.#deps.commands.arListAccounts()) ?? [];
      this.accountsFailed = false;
    } catch {
      this.accounts = [];
      this.accountsFailed = true;
    }
  }

  async createAccount(): Promise<void> {
    const name = this.newAccountName.trim();
    if (name === "" || this.creatingAccount || this.submitting) return;
    this.creatingAccount = true;
    try {
      const made = await this.#deps.commands.arCreateAccount({
        input: { name },
      });
      await this.loadAccounts();
      this.accountId = made.local_id;
      this.newAccountName = "";
    } catch (err) {
      this.#deps.toast("err", friendlyError(err));
    } finally {
      this.creatingAccount = false;
    }
  }

  async openDay(openingFloat: number): Promise<void> {
    if (this.dayOpening || !Number.isFinite(openingFloat) || openingFloat < 0)
      return;
    this.dayOpening = true;
    try {
      await this.#deps.commands.dayOpen({ openingFloat, note: null });
      await this.#deps.loadDay(true);
      this.#deps.toast("ok", "Gün açıldı — satış başlayabilir.");
    } catch (err) {
      this.#deps.toast("err", `Gün açılamadı: ${friendlyError(err)}`);
    } finally {
      this.dayOpening = false;
    }
  }

  #requote(): void {
    this.#quoteSeq++;
    if (this.#quoteTimer) clearTimeout(this.#quoteTimer);
    this.#quoteTimer = null;
    if (
      !wantsQuote(
        this.#lines.length,
        this.discountType,
        this.#deps.coupon.applied !== null,
      )
    ) {
      this.quote = null;
      return;
    }
    const seq = this.#quoteSeq;
    this.#quoteTimer = setTimeout(async () => {
      this.#quoteTimer = null;
      let answer: CampaignQuote | null = null;
      try {
        answer =
          (await this.#deps.commands.campaignQuote({ items: this.items })) ??
          null;
      } catch {
        answer = null;
      }
      if (seq === this.#quoteSeq) this.quote = answer;
    }, QUOTE_DELAY_MS);
  }

  /** The checkout opens from the cart panel's method and name; everything else starts over. */
  openCheckout(): void {
    if (this.method !== "nakit" && this.method !== "kart")
      this.method = "nakit";
    this.provider = null;
    this.accountId =
      this.accounts.length === 1 ? this.accounts[0].local_id : null;
    this.newAccountName = "";
    this.discountType = null;
    this.discountValue = 0;
    this.split = { cash: this.subtotal, card: 0, meal: 0 };
    this.splitProvider = null;
    this.splitMode = "tutar";
    this.lineMethods = Object.fromEntries(
      this.#lines.map((l) => [l.temp_id, "nakit"]),
    );
    this.#clearPackage();
    this.cashReceived = null;
    this.#requote();
  }

  closeCheckout(): void {
    this.discountType = null;
    this.discountValue = 0;
    const c = this.#deps.coupon;
    if (c.applied || c.code !== "") c.clear();
    this.cashReceived = null;
    const intent = this.intent;
    if (intent && !anyConfirmed(intent)) {
      this.intent = null;
      void this.#deps.commands
        .paymentIntentCancel({ uid: intent.uid })
        .catch(() => {});
    }
    this.later = false;
    this.#requote();
  }

  #clearPackage(): void {
    this.packageOn = false;
    this.delivery = emptyDelivery();
    this.lookup = null;
    this.#lookedUp = null;
  }

  setMethod(m: SaleMethod): void {
    if (m === this.method) return;
    this.method = m;
    if (m !== "nakit") this.cashReceived = null;
    if (m === "parcali") this.#refit();
  }

  /** The cart panel's chips. */
  setPanelMethod(m: "nakit" | "kart"): void {
    this.setMethod(m);
  }

  setDiscount(type: DiscountType | null, value: number): void {
    this.discountType = type;
    this.discountValue = type === null ? 0 : value;
    this.#refit();
    this.#requote();
  }

  async applyCoupon(): Promise<void> {
    if (this.submitting) return;
    await this.#deps.coupon.apply(this.items);
    this.#refit();
    this.#requote();
  }

  removeCoupon(): void {
    this.#deps.coupon.clear();
    this.#refit();
    this.#requote();
  }

  // The split follows the total when a discount changes it.
  #refit(): void {
    if (this.method !== "parcali") return;
    if (this.splitMode === "kalem") this.#lineSplit();
    else if (splitOutOfRange(this.split, this.total))
      this.split = rebalance(this.split, this.total);
  }

  setSplitMode(mode: SplitMode): void {
    this.splitMode = mode;
    if (mode === "kalem") this.#lineSplit();
    else this.split = rebalance(this.split, this.total);
  }

  typeSplit(field: keyof Split, value: number): void {
    this.split = typeSplit(field, value, this.split, this.total);
    if (this.split.meal > 0 && !this.splitProvider)
      this.splitProvider = mealCardProviders[0][0];
  }

  toggleLineMethod(tempId: string): void {
    const now = this.lineMethods[tempId] ?? "nakit";
    this.lineMethods = {
      ...this.lineMethods,
      [tempId]: now === "nakit" ? "kart" : "nakit",
    };
    this.#lineSplit();
  }

  #lineSplit(): void {
    this.split = lineModeSplit(this.#lines, this.lineMethods, this.total);
  }

  async lookupPhone(): Promise<void> {
    const digits = phoneDigits(this.delivery.phone);
    if (digits.length < 10 || this.lookupBusy || digits === this.#lookedUp)
      return;
    this.#lookedUp = digits;
    this.lookupBusy = true;
    try {
      const card = await this.#deps.commands.customerLookup({
        phone: this.delivery.phone,
      });
      this.lookup = card;
      if (card?.name && this.delivery.name.trim() === "")
        this.delivery = { ...this.delivery, name: card.name };
    } catch {
      this.lookup = null;
    } finally {
      this.lookupBusy = false;
    }
  }

  repeat(order: PastOrder): void {
    const made = repeatOrder(
      this.menu,
      order,
      this.packageOn ? "paket" : "dinein",
    );
    if (made.lines.length > 0) this.lines = [...this.#lines, ...made.lines];
    if (made.toast) this.#deps.toast("ok", made.toast);
  }

  async confirmLeg(businessId: number): Promise<void> {
    if (await confirmLeg(this, this.#deps.commands, businessId, this.#fail))
      await this.submit();
  }

  unconfirmLeg(businessId: number): Promise<void> {
    return unconfirmLeg(this, this.#deps.commands, businessId, this.#fail);
  }

  cancelIntent = (): Promise<void> =>
    cancelIntent(this, this.#deps.commands, this.#fail, (m) =>
      this.#deps.toast("ok", m),
    );

  #fail = (message: string) => this.#deps.toast("err", message);

  /** Sends the sale; a failure keeps everything, the request id included, for a retry. */
  async submit(): Promise<void> {
    if (this.submitting || !this.canSubmit) return;
    const d = this.#deps;
    this.submitting = true;
    try {
      if (this.intentNeeded) {
        try {
          this.intent = await d.commands.paymentIntentOpenCounter({
            items: this.items,
            cardTotal: cardAmount(this.fields),
          });
          this.later = false;
        } catch (err) {
          d.toast("err", `Kart çekim akışı açılamadı: ${friendlyError(err)}`);
          return;
        }
        if (awaitsLegs(this.intent)) return;
      }
      this.requestId ??= newIdempotencyKey();
      const sold = this.#lines.map((l) => ({ name: l.name, qty: l.qty }));
      const customer = this.customerName.trim();
      let order: { local_id: number; queue_no?: number | string | null };
      try {
        order = await d.commands.createOrderCounter({
          input: saleInput(this.fields, this.requestId),
        });
      } catch (err) {
        if (isPrintFailedSaved(err)) {
          d.toast("err", friendlyError(err), { sticky: true });
          // Every leg was taken before the sale went out; a pending intent would come back as half-finished.
          const intent = this.intent;
          this.intent = null;
          if (intent)
            void d.commands
              .paymentIntentCancel({ uid: intent.uid })
              .catch(() => {});
          this.#cleared(false);
          return;
        }
        if (needsApproval(err)) this.showPin = true;
        d.toast("err", `Sipariş oluşturulamadı: ${friendlyError(err)}`);
        return;
      }
      const intent = this.intent;
      if (intent) {
        this.intent = null;
        try {
          await d.commands.paymentIntentComplete({
            uid: intent.uid,
            orderLocalId: order.local_id,
          });
        } catch (err) {
          d.log?.("kart çekim akışı tamamlanamadı", err);
        }
      }
      d.toast("ok", saleDoneText(order.queue_no));
      const s = d.settings();
      if (s?.order_confirm_sound !== false) d.chime();
      d.announce(sold, customer, s?.tts_order_enabled === true, order.queue_no);
      this.#cleared(true);
    } finally {
      this.submitting = false;
    }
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
    this.#clearPackage();
    this.requestId = null;
  }

  /** "HIZLI NAKİT SATIŞ": cash, no name, no package, no checkout. */
  async quickCash(): Promise<void> {
    if (this.submitting || this.#lines.length === 0) return;
    this.method = "nakit";
    this.provider = null;
    this.accountId = null;
    this.customerName = "";
    this.#clearPackage();
    await this.submit();
  }

  /** "Çık (kalemleri sil)": the basket and its local copy go. */
  discardBasket(): void {
    this.lines = [];
    this.#deps.basket.clear();
  }
}
