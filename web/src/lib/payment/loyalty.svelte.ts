// The stamp card of a customer at the bill: look it up, stamp it (again when the program throttled a repeat), and
// redeem a reward, which then goes onto the bill at no charge. One call at a time; a redemption retry keeps its id.

import { friendlyError } from "$lib/commands/errors";
import { createIdempotencyKey } from "$lib/idempotency";
import { phoneDigits } from "$lib/counter/customer";

export interface LoyaltyCard {
  stamp_count: number;
  target_stamps: number;
  total_rewards: number;
  available_rewards: number;
  reward_earned: boolean;
}

export interface LoyaltyResult {
  ok: boolean;
  throttled?: boolean;
  queued?: boolean;
  cached?: boolean;
  cached_at?: string | null;
  phone?: string;
  reward?: string | null;
  card?: LoyaltyCard | null;
  error?: string | null;
}

export interface RedeemResult {
  ok: boolean;
  redeemed?: boolean;
  already?: boolean;
  reward?: string | null;
  reward_item_id?: number | null;
  available_rewards?: number;
  error?: string | null;
}

export interface LoyaltyCommands {
  loyaltyLookup(a: { phone: string }): Promise<LoyaltyResult>;
  loyaltyStamp(a: {
    phone: string;
    force: boolean;
    posStaffName: string | null;
  }): Promise<LoyaltyResult>;
  loyaltyRedeem(a: {
    phone: string;
    clientRedemptionId: string;
    posStaffName: string | null;
  }): Promise<RedeemResult>;
  quickItemAdd(a: {
    sessionId: number;
    name: string;
    unitPrice: number;
    qty: number;
    menuItemId: number | null;
    approverPin: null;
  }): Promise<unknown>;
}

export interface LoyaltyDeps {
  commands: LoyaltyCommands;
  sessionId: () => number | null;
  staffName: () => string | null;
  /** The reward went onto the bill: the host shows the bill again. */
  onadded: () => void;
}

export const QUEUED_TEXT =
  'Çevrimdışı — damga kaydedildi, bağlantı gelince gönderilmeye çalışılacak. Gönderilemezse senkron rozetinde "gönderilemedi" uyarısı çıkar.';
export const ADDED_TEXT = "Sadakat ödülü adisyona eklendi (0 ₺).";

const NAME_LIMIT = 120;

export function rewardItemName(reward: string | null | undefined): string {
  const name = reward ? `Sadakat Ödülü — ${reward}` : "Sadakat Ödülü";
  return Array.from(name).slice(0, NAME_LIMIT).join("");
}

/** "3 / 10 damga · 1 ödül". */
export function stampText(card: LoyaltyCard): string {
  const rewards = card.total_rewards > 0 ? ` · ${card.total_rewards} ödül` : "";
  return `${card.stamp_count} / ${card.target_stamps} damga${rewards}`;
}

export class LoyaltyState {
  phone = $state("");
  busy = $state(false);
  error = $state<string | null>(null);
  /** The last answer and whether it came from "Sorgula" (no stamp made). */
  result = $state<LoyaltyResult | null>(null);
  lookedUp = $state(false);
  notice = $state<string | null>(null);
  /** The reward was redeemed but could not go onto the bill: "Tekrar Ekle" repeats the same add. */
  addFailed = $state<string | null>(null);
  #pendingAdd: Parameters<LoyaltyCommands["quickItemAdd"]>[0] | null = null;
  // One redemption id per phone, kept until a redemption succeeds.
  #redemption = createIdempotencyKey();
  #deps: LoyaltyDeps;

  constructor(deps: LoyaltyDeps) {
    this.#deps = deps;
  }

  get ready(): boolean {
    return phoneDigits(this.phone).length >= 10 && !this.busy;
  }

  get card(): LoyaltyCard | null {
    return this.result?.card ?? null;
  }

  /** Rewards may be offered while the last answer was not only stored for later. */
  get rewards(): number {
    return this.result && !this.result.queued
      ? (this.card?.available_rewards ?? 0)
      : 0;
  }

  async #run(work: () => Promise<void>): Promise<void> {
    if (!this.ready) return;
    this.busy = true;
    this.error = null;
    try {
      await work();
    } catch (err) {
      this.error = friendlyError(err);
    } finally {
      this.busy = false;
    }
  }

  lookup = () =>
    this.#run(async () => {
      const r = await this.#deps.commands.loyaltyLookup({
        phone: this.phone.trim(),
      });
      this.#show(r, true);
    });

  stamp = (force = false) =>
    this.#run(async () => {
      const r = await this.#deps.commands.loyaltyStamp({
        phone: this.phone.trim(),
        force,
        posStaffName: this.#deps.staffName(),
      });
      this.#show(r, false);
    });

  #show(r: LoyaltyResult, lookedUp: boolean): void {
    this.notice = null;
    if (r && r.ok === false && r.error) {
      this.error = r.error;
      return;
    }
    this.result = r;
    this.lookedUp = lookedUp;
  }

  redeem = () =>
    this.#run(async () => {
      const phone = this.phone.trim();
      const r = await this.#deps.commands.loyaltyRedeem({
        phone,
        clientRedemptionId: this.#redemption.for(phone),
        posStaffName: this.#deps.staffName(),
      });
      if (!r || r.ok === false) {
        this.error = r?.error || "Ödül kullanılamadı.";
        return;
      }
      this.#redemption.done();
      if (this.result?.card && typeof r.available_rewards === "number")
        this.result = {
          ...this.result,
          card: { ...this.result.card, available_rewards: r.available_rewards },
        };
      const sessionId = this.#deps.sessionId();
      if (sessionId === null) return;
      this.#pendingAdd = {
        sessionId,
        name: rewardItemName(r.reward ?? this.result?.reward),
        unitPrice: 0,
        qty: 1,
        menuItemId: r.reward_item_id ?? null,
        approverPin: null,
      };
      await this.#add();
    });

  async #add(): Promise<void> {
    const add = this.#pendingAdd;
    if (!add) return;
    try {
      await this.#deps.commands.quickItemAdd(add);
      this.#pendingAdd = null;
      this.addFailed = null;
      this.notice = ADDED_TEXT;
      this.#deps.onadded();
    } catch (err) {
      this.addFailed = `Sadakat ödülü kullanıldı ancak adisyona eklenemedi: ${friendlyError(err)}`;
    }
  }

  /** "Tekrar Ekle": the same reward line once more. */
  async retryAdd(): Promise<void> {
    if (this.busy || !this.#pendingAdd) return;
    this.busy = true;
    try {
      await this.#add();
    } finally {
      this.busy = false;
    }
  }

  /** "Temizle": the field and every answer. */
  clear(): void {
    if (this.busy) return;
    this.phone = "";
    this.error = null;
    this.result = null;
    this.lookedUp = false;
    this.notice = null;
    // A redeemed reward still waiting for the bill keeps its "Tekrar Ekle".
  }
}
