// The coupon entry of a sales screen: one state per screen.

import { newIdempotencyKey } from "$lib/idempotency";
import type { pos } from "$lib/commands/api";
import { friendlyError } from "$lib/commands/errors";
import type { AppliedCoupon, NewOrderItemInput } from "$lib/commands/types";
import { basketSignature } from "$lib/basket";

type Line = NewOrderItemInput & Parameters<typeof basketSignature>[0][number];

export interface CouponDeps {
  commands: Pick<typeof pos, "couponValidate">;
}

export class CouponState {
  code = $state("");
  applied = $state<AppliedCoupon | null>(null);
  busy = $state(false);
  error = $state<string | null>(null);
  appliedSignature = $state<string | null>(null);
  posRef = $state(newIdempotencyKey());

  readonly #deps: CouponDeps;

  constructor(deps: CouponDeps) {
    this.#deps = deps;
  }

  async apply(lines: readonly Line[]): Promise<void> {
    const code = this.code.trim();
    if (code === "" || this.busy) return;
    if (lines.length === 0) {
      this.error = "Önce sepete ürün ekleyin.";
      return;
    }
    this.busy = true;
    try {
      const answer = await this.#deps.commands.couponValidate<{
        ok?: boolean;
        coupon?: AppliedCoupon | null;
        error?: string | null;
      }>({
        code,
        items: [...lines],
        posRef: this.posRef,
      });
      if (answer?.ok && answer.coupon) {
        this.applied = answer.coupon;
        this.appliedSignature = basketSignature(lines);
        this.error = null;
      } else {
        this.applied = null;
        this.appliedSignature = null;
        this.error = answer?.error || "Kupon uygulanamadı.";
      }
    } catch (err) {
      this.applied = null;
      this.appliedSignature = null;
      this.error = friendlyError(err);
    } finally {
      this.busy = false;
    }
  }

  checkStale(lines: Parameters<typeof basketSignature>[0]): void {
    if (this.applied && basketSignature(lines) !== this.appliedSignature) {
      this.applied = null;
      this.appliedSignature = null;
      this.error = "Sepet değişti — kupon tekrar uygulanmalı.";
    }
  }

  clear(): void {
    this.applied = null;
    this.appliedSignature = null;
    this.code = "";
    this.error = null;
  }

  reset(): void {
    this.clear();
    this.posRef = newIdempotencyKey();
  }
}
