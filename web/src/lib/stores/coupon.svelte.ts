// The coupon entry of a sales screen: one state per screen.

import { newIdempotencyKey } from "$lib/idempotency";
import { pos } from "$lib/commands/api";
import { friendlyError } from "$lib/commands/errors";
import type { AppliedCoupon, NewOrderItemInput } from "$lib/commands/types";
import { basketSignature } from "$lib/basket";

type Line = NewOrderItemInput & Parameters<typeof basketSignature>[0][number];

export function createCouponState() {
  const state = $state({
    code: "",
    applied: null as AppliedCoupon | null,
    busy: false,
    error: null as string | null,
    appliedSignature: null as string | null,
    posRef: newIdempotencyKey(),

    async apply(lines: readonly Line[]): Promise<void> {
      const code = state.code.trim();
      if (code === "" || state.busy) return;
      if (lines.length === 0) {
        state.error = "Önce sepete ürün ekleyin.";
        return;
      }
      state.busy = true;
      try {
        const answer = await pos.couponValidate<{
          ok?: boolean;
          coupon?: AppliedCoupon | null;
          error?: string | null;
        }>({
          code,
          items: [...lines],
          posRef: state.posRef,
        });
        if (answer?.ok && answer.coupon) {
          state.applied = answer.coupon;
          state.appliedSignature = basketSignature(lines);
          state.error = null;
        } else {
          state.applied = null;
          state.appliedSignature = null;
          state.error = answer?.error || "Kupon uygulanamadı.";
        }
      } catch (err) {
        state.applied = null;
        state.appliedSignature = null;
        state.error = friendlyError(err);
      } finally {
        state.busy = false;
      }
    },

    checkStale(lines: Parameters<typeof basketSignature>[0]): void {
      if (state.applied && basketSignature(lines) !== state.appliedSignature) {
        state.applied = null;
        state.appliedSignature = null;
        state.error = "Sepet değişti — kupon tekrar uygulanmalı.";
      }
    },

    clear(): void {
      state.applied = null;
      state.appliedSignature = null;
      state.code = "";
      state.error = null;
    },

    reset(): void {
      state.clear();
      state.posRef = newIdempotencyKey();
    },
  });
  return state;
}

export type CouponState = ReturnType<typeof createCouponState>;
