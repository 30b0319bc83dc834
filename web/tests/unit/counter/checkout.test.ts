import { describe, expect, it } from "vitest";
import {
  cashRounding,
  amountOff,
  clampDiscount,
  footerHint,
  footerLabel,
  maySubmit,
  needsIntent,
  saleInput,
  saleTotals,
  wantsQuote,
  type CheckoutFields,
} from "$lib/counter/checkout";
import { intentView, joinNames, type PaymentIntent } from "$lib/payment/intent";
import { cartLine as line } from "../fixtures";

const coupon = {
  campaign_id: 7,
  campaign_name: "Hoş geldin",
  discount_cents: 1500,
};
const quote = { campaign_name: "Çay saati", discount_cents: 500 };

describe("sale totals: a coupon wins over a manual discount, which wins over the campaign", () => {
  it.each([
    ["campaign only", null, 0, null, quote, 5, 95, true],
    ["manual amount over the campaign", "tutar", 20, null, quote, 20, 80, true],
    ["percentage", "yuzde", 10, null, null, 10, 90, false],
    [
      "a type with value 0 falls back to the campaign",
      "tutar",
      0,
      null,
      quote,
      5,
      95,
      true,
    ],
    ["coupon over manual", "tutar", 20, coupon, quote, 15, 85, false],
    [
      "percentage over 100 holds at 100",
      "yuzde",
      150,
      null,
      null,
      100,
      0,
      false,
    ],
  ] as const)("%s", (_, type, value, c, q, applied, total, campaignShown) => {
    const t = saleTotals(100, type, value, c, q);
    expect(t.applied).toBe(applied);
    expect(t.total).toBe(total);
    expect(t.campaignShown).toBe(campaignShown);
  });

  it("a coupon above the subtotal takes the subtotal, not more", () => {
    const t = saleTotals(10, null, 0, coupon, null);
    expect(t.applied).toBe(10);
    expect(t.total).toBe(0);
  });

  it.each([
    [1, null, false, true],
    [0, null, false, false],
    [1, "yuzde", false, false],
    [1, null, true, false],
  ] as const)(
    "quote wanted with %i lines, type %s, coupon %s: %s",
    (n, type, c, wanted) => {
      expect(wantsQuote(n, type, c)).toBe(wanted);
    },
  );

  it.each([
    ["tutar", "12,5", 100, 12.5],
    ["tutar", "150", 100, 100],
    ["yuzde", "150", 100, 100],
    ["yuzde", "abc", 100, 0],
    ["tutar", "-3", 100, 0],
  ] as const)("typed discount %s %s of %d reads %d", (type, text, s, v) => {
    expect(clampDiscount(type, text, s)).toBe(v);
  });

  it.each([
    [null, 100, 0],
    [12.5, 100, 12.5],
    [150, 100, 100],
    [NaN, 100, NaN],
  ])("the money field's %d off %d is %d", (lira, s, v) => {
    expect(amountOff(lira, s)).toBe(v);
  });
});

describe("cash rounding and change", () => {
  it.each([
    [
      101.13,
      0.25,
      101.25,
      "Nakit yuvarlama (101,13 ₺ →)",
      "101,25 ₺ (+0,12 ₺)",
    ],
    [101.12, 0.25, 101, "Nakit yuvarlama (101,12 ₺ →)", "101,00 ₺ (-0,12 ₺)"],
    [101.13, 0, 101.13, null, null],
    [101.25, 0.25, 101.25, null, null],
  ] as const)("%d with step %d is due %d", (total, step, due, label, value) => {
    const r = cashRounding(total, step);
    expect(r.due).toBe(due);
    expect(r.row?.label ?? null).toBe(label);
    expect(r.row?.value ?? null).toBe(value);
  });
});

const fields = (over: Partial<CheckoutFields> = {}): CheckoutFields => ({
  lines: [line()],
  method: "nakit",
  provider: null,
  accountId: null,
  customerName: "",
  packageOn: false,
  delivery: { name: "", phone: "", address: "", note: "" },
  split: { cash: 120, card: 0, meal: 0 },
  splitMode: "tutar",
  splitProvider: null,
  lineMethods: {},
  discountType: null,
  discountValue: 0,
  pin: "",
  coupon: null,
  total: 120,
  ...over,
});

describe("may the sale be submitted", () => {
  const deliveryNamed = { name: "Ayşe", phone: "", address: "", note: "" };
  it.each([
    ["cash", {}, true],
    ["empty basket", { lines: [] }, false],
    ["package without a name", { packageOn: true }, false],
    [
      "package with the customer's name",
      { packageOn: true, customerName: "Ali" },
      true,
    ],
    [
      "package with the recipient's name",
      { packageOn: true, delivery: deliveryNamed },
      true,
    ],
    ["meal card without provider", { method: "meal_card" }, false],
    [
      "meal card with provider",
      { method: "meal_card", provider: "multinet" },
      true,
    ],
    ["account without account", { method: "account" }, false],
    [
      "an amount off the field cannot read",
      { discountType: "tutar", discountValue: NaN },
      false,
    ],
    ["account chosen", { method: "account", accountId: 3 }, true],
    [
      "split balanced",
      { method: "parcali", split: { cash: 20, card: 100, meal: 0 } },
      true,
    ],
    [
      "split short",
      { method: "parcali", split: { cash: 20, card: 90, meal: 0 } },
      false,
    ],
    [
      "split meal card without its provider",
      { method: "parcali", split: { cash: 20, card: 80, meal: 20 } },
      false,
    ],
    [
      "split meal card with its provider",
      {
        method: "parcali",
        split: { cash: 20, card: 80, meal: 20 },
        splitProvider: "paye",
      },
      true,
    ],
  ] as const)("%s", (_, over, ok) => {
    expect(maySubmit(fields(over as Partial<CheckoutFields>))).toBe(ok);
  });
});

const intent = (statuses: string[]): PaymentIntent => ({
  uid: "pi-1",
  status: "pending",
  totalCents: 20000,
  legs: statuses.map((status, i) => ({
    businessId: i + 1,
    businessName: ["Kahve", "Tatlı", "Mutfak"][i],
    shortCode: ["KH", "TT", "MT"][i],
    color: "#123456",
    amountCents: 10000,
    status,
  })),
});

describe("the checkout footer", () => {
  const twoBusinesses = [
    line({ business_id: 1 }),
    line({ business_id: 2, name: "Ayran" }),
  ];
  it.each([
    ["submitting", true, null, fields(), "Kaydediliyor…", null],
    ["plain", false, null, fields(), "FİŞ BAS & SIRAYA AL", null],
    [
      "a card sale of two businesses",
      false,
      null,
      fields({ method: "kart", lines: twoBusinesses }),
      "KART ÇEKİMİNE GEÇ",
      null,
    ],
    [
      "a leg still to take",
      false,
      intent(["confirmed", "pending"]),
      fields({ method: "kart", lines: twoBusinesses }),
      "POS ÇEKİMLERİNİ TAMAMLA",
      "1 işletmenin POS çekimi onaylanmadı — fiş ancak hepsi onaylanınca basılır.",
    ],
    [
      "package without names",
      false,
      null,
      fields({ packageOn: true }),
      "FİŞ BAS & SIRAYA AL",
      "Paket servis için müşteri ya da alıcı adı zorunlu.",
    ],
    [
      "unbalanced split",
      false,
      null,
      fields({ method: "parcali", split: { cash: 10, card: 10, meal: 0 } }),
      "FİŞ BAS & SIRAYA AL",
      "Nakit + Kart toplamı 120,00 ₺ olmalı.",
    ],
    [
      "unbalanced split with a meal card",
      false,
      null,
      fields({ method: "parcali", split: { cash: 10, card: 10, meal: 5 } }),
      "FİŞ BAS & SIRAYA AL",
      "Nakit + Kart + Yemek Kartı toplamı 120,00 ₺ olmalı.",
    ],
  ] as const)("%s", (_, submitting, i, f, label, hint) => {
    expect(footerLabel(submitting, i, needsIntent(f))).toBe(label);
    expect(footerHint(f, i)?.text ?? null).toBe(hint);
  });

  it("a card sale of one business needs no intent, nor does a cash sale of two", () => {
    expect(needsIntent(fields({ method: "kart" }))).toBe(false);
    expect(needsIntent(fields({ lines: twoBusinesses }))).toBe(false);
    // A line without a business counts as business 1.
    expect(
      needsIntent(
        fields({ method: "kart", lines: [line(), line({ business_id: 1 })] }),
      ),
    ).toBe(false);
  });
});

describe("the card intent dialog's texts", () => {
  it.each([
    [
      ["pending", "pending"],
      "0 / 2 çekim tamam",
      "Bu siparişte Kahve ve Tatlı ürünleri bulunuyor.",
      null,
    ],
    [
      ["confirmed", "pending"],
      "1 / 2 çekim tamam",
      "Tatlı ürünü bulundu.",
      null,
    ],
    [
      ["confirmed", "confirmed"],
      "2 / 2 çekim tamam",
      null,
      "Tüm POS çekimleri onaylandı — fiş basılabilir.",
    ],
  ])("%o", (statuses, progress, found, done) => {
    const v = intentView(intent(statuses));
    expect(v.progress).toBe(progress);
    expect(v.found).toBe(found);
    expect(v.done).toBe(done);
    expect(v.total).toBe(200);
  });

  it("names three businesses with commas and 've'", () => {
    expect(joinNames(["A", "B", "C"])).toBe("A, B ve C");
    expect(intentView(intent(["confirmed", "pending"])).instruction).toBe(
      "Tatlı ürünleri için Tatlı POS cihazından ödeme alınmalıdır.",
    );
  });
});

describe("the sale input", () => {
  it("has the fourteen keys, leaves discount_value out at 0 and trims what is typed", () => {
    const input = saleInput(
      fields({ customerName: "  Ali ", pin: " " }),
      "req-1",
    );
    expect(Object.keys(input)).toEqual([
      "customer_name",
      "payment_method",
      "items",
      "cash_amount",
      "card_amount",
      "meal_card_amount",
      "meal_card_provider",
      "account_id",
      "discount_type",
      "approver_pin",
      "coupon",
      "delivery",
      "client_request_id",
    ]);
    expect(input.customer_name).toBe("Ali");
    expect(input.approver_pin).toBeNull();
    expect(input.items[0].pay_method).toBeNull();
  });

  it("sends a discount value above 0, the split parts, the line methods and the delivery", () => {
    const a = line({ unit_price: 60 });
    const b = line({ unit_price: 40, service_type: "paket" });
    const input = saleInput(
      fields({
        lines: [a, b],
        method: "parcali",
        splitMode: "kalem",
        lineMethods: { [b.temp_id]: "kart" },
        split: { cash: 54, card: 36, meal: 0 },
        splitProvider: "multinet",
        discountType: "tutar",
        discountValue: 10,
        pin: " 1234 ",
        packageOn: true,
        customerName: "Ali",
        delivery: { name: " ", phone: " 0555 ", address: "Çarşı 3", note: "" },
      }),
      "req-2",
    );
    expect(Object.keys(input)).toHaveLength(14);
    expect(input).toMatchObject({
      payment_method: "parcali",
      cash_amount: 54,
      card_amount: 36,
      meal_card_amount: 0,
      meal_card_provider: null,
      discount_type: "tutar",
      discount_value: 10,
      approver_pin: "1234",
      delivery: { name: "Ali", phone: "0555", address: "Çarşı 3", note: null },
      client_request_id: "req-2",
    });
    expect(input.items.map((i) => [i.pay_method, i.service_type])).toEqual([
      ["nakit", "dinein"],
      ["kart", "paket"],
    ]);
  });

  it.each([
    ["meal_card", { provider: "paye" }, "paye"],
    [
      "parcali",
      { splitProvider: "edenred", split: { cash: 100, card: 0, meal: 20 } },
      "edenred",
    ],
    [
      "parcali",
      { splitProvider: "edenred", split: { cash: 120, card: 0, meal: 0 } },
      null,
    ],
    ["kart", { provider: "paye" }, null],
  ] as const)("meal card provider for %s", (method, over, provider) => {
    expect(saleInput(fields({ method, ...over }), "r").meal_card_provider).toBe(
      provider,
    );
  });
});
