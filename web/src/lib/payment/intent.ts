// A card charge split by business: each business's part is taken on that business's own card terminal and
// confirmed here one by one; the sale or the bill is finished only when every part is confirmed.

import { centsToLira } from "$lib/money";

export interface PaymentIntentLeg {
  businessId: number;
  businessName: string;
  shortCode: string;
  color: string;
  amountCents: number;
  status: string;
}

export interface PaymentIntent {
  uid: string;
  status: string;
  totalCents: number;
  legs: PaymentIntentLeg[];
}

export const isConfirmed = (leg: PaymentIntentLeg) =>
  leg.status === "confirmed";

export const confirmedCount = (intent: PaymentIntent) =>
  intent.legs.filter(isConfirmed).length;

export const anyConfirmed = (intent: PaymentIntent | null | undefined) =>
  !!intent && intent.legs.some(isConfirmed);

/** Legs still to be taken on a terminal. */
export const unconfirmedLegs = (intent: PaymentIntent | null | undefined) =>
  intent ? intent.legs.filter((l) => !isConfirmed(l)) : [];

/** A pending charge of several businesses with a part still to take: the sale waits for the dialog. */
export function awaitsLegs(intent: PaymentIntent | null | undefined): boolean {
  return (
    !!intent &&
    intent.status === "pending" &&
    intent.legs.length > 1 &&
    unconfirmedLegs(intent).length > 0
  );
}

/** "A", "A ve B", "A, B ve C". */
export function joinNames(names: readonly string[]): string {
  if (names.length <= 1) return names[0] ?? "";
  return `${names.slice(0, -1).join(", ")} ve ${names[names.length - 1]}`;
}

export interface IntentView {
  progress: string;
  total: number;
  /** The first leg still to take, or null when all are taken. */
  next: PaymentIntentLeg | null;
  found: string | null;
  instruction: string | null;
  nextAmount: number;
  done: string | null;
}

export function intentView(intent: PaymentIntent): IntentView {
  const next = unconfirmedLegs(intent)[0] ?? null;
  const confirmed = confirmedCount(intent);
  return {
    progress: `${confirmed} / ${intent.legs.length} çekim tamam`,
    total: centsToLira(intent.totalCents),
    next,
    found: next
      ? confirmed === 0
        ? `Bu siparişte ${joinNames(intent.legs.map((l) => l.businessName))} ürünleri bulunuyor.`
        : `${next.businessName} ürünü bulundu.`
      : null,
    instruction: next
      ? `${next.businessName} ürünleri için ${next.businessName} POS cihazından ödeme alınmalıdır.`
      : null,
    nextAmount: next ? centsToLira(next.amountCents) : 0,
    done: next ? null : "Tüm POS çekimleri onaylandı — fiş basılabilir.",
  };
}

export const INTENT_CANCELLED =
  "Kart çekim akışı iptal edildi. Çekilmiş bir POS işlemi varsa iade edin.";
