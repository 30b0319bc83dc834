import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CartLine } from "$lib/basket";
import type { AppliedCoupon } from "$lib/commands/types";
import type { SaleInput } from "$lib/counter/checkout";
import { QUOTE_DELAY_MS } from "$lib/counter/quote.svelte";
import { CounterSale, TAKEN_OVER } from "$lib/counter/sale.svelte";
import type { CounterCommands, CouponEntry } from "$lib/counter/sale-deps";
import type { PaymentIntent } from "$lib/payment/intent";
import { cartLine as line } from "../fixtures";

const PRINT_FAILED =
  "POS_ERR:PRINT_FAILED_ORDER_SAVED:Siparis kaydedildi ancak yazici hatasi: baglanti reddedildi";
const DISCOUNT_LIMIT = "POS_ERR:DISCOUNT_LIMIT_EXCEEDED:İndirim limiti aşıldı";

function twoLegIntent(cents: number): PaymentIntent {
  return {
    uid: "pi-1",
    status: "pending",
    totalCents: cents,
    legs: [1, 2].map((b) => ({
      businessId: b,
      businessName: b === 1 ? "Kahve" : "Tatlı",
      shortCode: b === 1 ? "KH" : "TT",
      color: "#334455",
      amountCents: cents / 2,
      status: "pending",
    })),
  };
}

/** A counter program in memory: sales are stored by request id, as the order engine does. */
function fakeProgram() {
  const sales = new Map<string, SaleInput>();
  let intent: PaymentIntent | null = null;
  const state = {
    printerDown: false,
    refusal: null as string | null,
    active: null as PaymentIntent | null,
  };
  const commands = {
    getMenu: vi.fn(async () => ({ categories: [], items: [] })),
    arListAccounts: vi.fn(async () => [
      { local_id: 4, name: "Ofis", balance: 0 },
    ]),
    arCreateAccount: vi.fn(async () => ({
      local_id: 5,
      name: "Yeni",
      balance: 0,
    })),
    customerLookup: vi.fn(async () => ({
      name: "Ayşe",
      order_count: 0,
      last_orders: [],
      flags: null,
    })),
    campaignQuote: vi.fn(async () => ({
      campaign_name: "Çay saati",
      discount_cents: 500,
    })),
    dayOpen: vi.fn(async () => null),
    paymentIntentActive: vi.fn(async () => state.active),
    paymentIntentOpenCounter: vi.fn(
      async ({ cardTotal }: { cardTotal: number }) => {
        intent ??= twoLegIntent(Math.round(cardTotal * 100));
        return structuredClone(intent);
      },
    ),
    paymentIntentConfirm: vi.fn(
      async ({ businessId }: { businessId: number }) => {
        intent!.legs.find((l) => l.businessId === businessId)!.status =
          "confirmed";
        return structuredClone(intent!);
      },
    ),
    paymentIntentUnconfirm: vi.fn(
      async ({ businessId }: { businessId: number }) => {
        intent!.legs.find((l) => l.businessId === businessId)!.status =
          "pending";
        return structuredClone(intent!);
      },
    ),
    paymentIntentCancel: vi.fn(async () => {
      intent = null;
      return null;
    }),
    paymentIntentComplete: vi.fn(async () => null),
    createOrderCounter: vi.fn(async ({ input }: { input: SaleInput }) => {
      if (state.refusal && !input.approver_pin) throw state.refusal;
      const id = input.client_request_id!;
      if (!sales.has(id)) sales.set(id, input);
      if (state.printerDown) throw PRINT_FAILED;
      return {
        local_id: [...sales.keys()].indexOf(id) + 1,
        queue_no: sales.size,
      };
    }),
  } satisfies CounterCommands;
  return { commands, sales, state };
}

function fakeCoupon(): CouponEntry {
  const c: CouponEntry = {
    code: "",
    applied: null as AppliedCoupon | null,
    busy: false,
    error: null,
    apply: vi.fn(async () => {
      c.applied = {
        campaign_id: 1,
        campaign_name: "Kupon",
        discount_cents: 1000,
      };
    }),
    clear: vi.fn(() => {
      c.applied = null;
      c.code = "";
    }),
    reset: vi.fn(() => c.clear()),
  };
  return c;
}

function setup(settings: Record<string, unknown> = {}) {
  const program = fakeProgram();
  const coupon = fakeCoupon();
  const toasts: { type: string; msg: string; sticky: boolean }[] = [];
  let stored: CartLine[] = [];
  const basket = {
    load: vi.fn(() => stored),
    save: vi.fn((l: readonly CartLine[]) => void (stored = [...l])),
    clear: vi.fn(() => void (stored = [])),
  };
  const chime = vi.fn();
  const announce = vi.fn();
  const screen: CounterSale = new CounterSale({
    commands: program.commands,
    coupon,
    toast: (type, msg, o) => toasts.push({ type, msg, sticky: !!o?.sticky }),
    settings: () => settings,
    refreshSettings: async () => settings,
    loadDay: async () => null,
    basket,
    resetFrame: () => {
      screen.cart.lines = [];
      screen.closeCheckout();
    },
    chime,
    announce,
  });
  return { screen, program, coupon, toasts, basket, chime, announce };
}

const lastToast = (t: { msg: string }[]) => t[t.length - 1]?.msg;

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the campaign quote", () => {
  it("waits 150 ms after the last change, is not asked with a discount chosen and comes back once it is removed", async () => {
    const { screen, program } = setup();
    screen.cart.lines = [line()];
    screen.cart.lines = [line({ qty: 2 })];
    await vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS - 10);
    expect(program.commands.campaignQuote).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(20);
    expect(program.commands.campaignQuote).toHaveBeenCalledTimes(1);
    expect(screen.quote?.campaign_name).toBe("Çay saati");
    expect(screen.total).toBe(235);

    screen.setDiscount("yuzde", 10);
    expect(screen.quote).toBeNull();
    await vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS * 3);
    expect(program.commands.campaignQuote).toHaveBeenCalledTimes(1);
    expect(screen.total).toBe(216);

    screen.setDiscount(null, 0);
    await vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS + 10);
    expect(program.commands.campaignQuote).toHaveBeenCalledTimes(2);
  });

  it("drops an answer that a later change overtook", async () => {
    const { screen, program } = setup();
    let answer!: (q: { campaign_name: string; discount_cents: number }) => void;
    program.commands.campaignQuote.mockImplementationOnce(
      () => new Promise((ok) => (answer = ok)),
    );
    screen.cart.lines = [line()];
    await vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS + 10);
    screen.cart.lines = [line({ qty: 3 })];
    answer({ campaign_name: "Eski", discount_cents: 9900 });
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.quote).toBeNull();
    await vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS + 10);
    expect(screen.quote?.campaign_name).toBe("Çay saati");
  });

  it("an applied coupon stops the quote and hides the campaign", async () => {
    const { screen, program } = setup();
    screen.cart.lines = [line()];
    await vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS + 10);
    screen.openCheckout();
    await screen.applyCoupon();
    expect(screen.quote).toBeNull();
    expect(screen.totals).toMatchObject({
      applied: 10,
      total: 110,
      campaignShown: false,
    });
    await vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS * 3);
    expect(program.commands.campaignQuote).toHaveBeenCalledTimes(1);
  });
});

describe("sending the sale", () => {
  it("sends, reports the queue number, chimes and speaks as set, and clears the basket and its copy", async () => {
    const { screen, program, toasts, basket, chime, announce } = setup({
      tts_order_enabled: true,
    });
    screen.cart.lines = [line({ name: "Çay", qty: 2 })];
    screen.openCheckout();
    screen.customerName = " Ali ";
    await screen.submit();
    expect(program.sales.size).toBe(1);
    expect(lastToast(toasts)).toBe("Sıra No: 1 — fiş basıldı, sıraya alındı.");
    expect(chime).toHaveBeenCalledTimes(1);
    expect(announce).toHaveBeenCalledWith(
      [{ name: "Çay", qty: 2 }],
      "Ali",
      true,
      1,
    );
    expect(screen.cart.lines).toEqual([]);
    expect(basket.clear).toHaveBeenCalled();
  });

  it("stays quiet when the chime is off", async () => {
    const { screen, chime, announce } = setup({ order_confirm_sound: false });
    screen.cart.lines = [line()];
    await screen.submit();
    expect(chime).not.toHaveBeenCalled();
    expect(announce).toHaveBeenCalledWith(expect.anything(), "", false, 1);
  });

  it("a refusal asking for approval shows the PIN; the retry sends it with the same request id", async () => {
    const { screen, program, toasts } = setup();
    program.state.refusal = DISCOUNT_LIMIT;
    screen.cart.lines = [line()];
    screen.openCheckout();
    screen.setDiscount("tutar", 50);
    await screen.submit();
    expect(screen.showPin).toBe(true);
    expect(lastToast(toasts)).toMatch(/^Sipariş oluşturulamadı: /);
    expect(screen.cart.lines).toHaveLength(1);
    screen.pin = "2468";
    await screen.submit();
    const [first, second] = program.commands.createOrderCounter.mock.calls.map(
      (c) => c[0].input,
    );
    expect(second.client_request_id).toBe(first.client_request_id);
    expect(first.approver_pin).toBeNull();
    expect(second.approver_pin).toBe("2468");
    expect(second.discount_value).toBe(50);
    expect(program.sales.size).toBe(1);
    expect(screen.showPin).toBe(false);
  });

  it("a changed basket gets a new request id", async () => {
    const { screen, program } = setup();
    program.state.refusal = DISCOUNT_LIMIT;
    screen.cart.lines = [line()];
    await screen.submit();
    screen.cart.lines = [...screen.cart.lines, line({ name: "Ayran" })];
    await screen.submit();
    const ids = program.commands.createOrderCounter.mock.calls.map(
      (c) => c[0].input.client_request_id,
    );
    expect(ids[0]).not.toBe(ids[1]);
  });

  it("saved but not printed: a sticky message, the basket cleared, one order stored and the PIN kept", async () => {
    const { screen, program, toasts } = setup();
    program.state.printerDown = true;
    screen.cart.lines = [line()];
    screen.showPin = true;
    screen.pin = "2468";
    await screen.submit();
    expect(program.sales.size).toBe(1);
    expect(toasts.at(-1)).toEqual({
      type: "err",
      sticky: true,
      msg: "Sipariş kaydedildi ancak fiş basılamadı. Siparişi TEKRAR GÖNDERMEYİN (çift kayıt olur) — yazıcı bağlantısını kontrol edin, fişi Sıra ekranından yeniden yazdırın.",
    });
    expect(screen.cart.lines).toEqual([]);
    expect(screen.pin).toBe("2468");
  });

  it("nothing is sent while the sale may not be", async () => {
    const { screen, program } = setup();
    await screen.submit();
    screen.cart.lines = [line()];
    screen.setMethod("account");
    screen.accountId = null;
    await screen.submit();
    expect(program.commands.createOrderCounter).not.toHaveBeenCalled();
  });

  it("the quick cash sale sends cash with no name and no package", async () => {
    const { screen, program } = setup();
    screen.cart.lines = [line()];
    screen.setMethod("kart");
    screen.customerName = "Ali";
    screen.pack.on = true;
    await screen.quickCash();
    const input = program.commands.createOrderCounter.mock.calls[0][0].input;
    expect(input).toMatchObject({
      payment_method: "nakit",
      customer_name: "",
      delivery: null,
    });
  });
});

describe("the checkout", () => {
  it("opens from the cart panel's method and name and starts everything else over", async () => {
    const { screen } = setup();
    await screen.accounts.load();
    screen.cart.lines = [line(), line({ name: "Ayran", unit_price: 30 })];
    screen.setPanelMethod("kart");
    screen.customerName = "Ali";
    screen.setDiscount("tutar", 5);
    screen.pack.on = true;
    screen.openCheckout();
    expect(screen.method).toBe("kart");
    expect(screen.customerName).toBe("Ali");
    expect(screen.accountId).toBe(4);
    expect(screen.discountType).toBeNull();
    expect(screen.pack.on).toBe(false);
    expect(screen.split.amounts).toEqual({ cash: 150, card: 0, meal: 0 });
  });

  it("choosing another method clears the cash received", () => {
    const { screen } = setup();
    screen.cart.lines = [line()];
    screen.cashReceived = 200;
    screen.setMethod("kart");
    expect(screen.cashReceived).toBeNull();
  });

  it("looks a phone up once it has ten digits, fills an empty recipient name, and not twice for the same digits", async () => {
    const { screen, program } = setup();
    screen.pack.on = true;
    screen.pack.delivery.phone = "0555 123 45";
    await screen.lookupPhone();
    expect(program.commands.customerLookup).not.toHaveBeenCalled();
    screen.pack.delivery.phone = "0555 123 456";
    await screen.lookupPhone();
    await screen.lookupPhone();
    expect(program.commands.customerLookup).toHaveBeenCalledTimes(1);
    expect(screen.pack.delivery.name).toBe("Ayşe");
  });

  it("a new account is chosen by its id", async () => {
    const { screen, program } = setup();
    screen.accounts.newName = "  Yeni  ";
    await screen.createAccount();
    expect(program.commands.arCreateAccount).toHaveBeenCalledWith({
      input: { name: "Yeni" },
    });
    expect(screen.accountId).toBe(5);
    expect(screen.accounts.newName).toBe("");
  });
});

describe("the card charge of several businesses", () => {
  const basketOfTwo = () => [
    line({ unit_price: 60, business_id: 1 }),
    line({ name: "Sütlaç", unit_price: 40, business_id: 2 }),
  ];

  it("line mode 60 cash / 40 card of 90 opens the intent for 36", async () => {
    const { screen, program } = setup();
    screen.cart.lines = basketOfTwo();
    screen.openCheckout();
    screen.setMethod("parcali");
    screen.setDiscount("tutar", 10);
    screen.split.setMode("kalem");
    screen.split.toggleLine(screen.cart.lines[1].temp_id);
    expect(screen.split.amounts).toEqual({ cash: 54, card: 36, meal: 0 });
    expect(screen.footerLabel).toBe("KART ÇEKİMİNE GEÇ");
    await screen.submit();
    expect(program.commands.paymentIntentOpenCounter).toHaveBeenCalledWith(
      expect.objectContaining({ cardTotal: 36 }),
    );
    expect(program.commands.createOrderCounter).not.toHaveBeenCalled();
  });

  it("the first leg keeps the dialog; the second sends the sale and completes the intent with its id", async () => {
    const { screen, program, toasts } = setup();
    screen.cart.lines = basketOfTwo();
    screen.openCheckout();
    screen.setMethod("kart");
    await screen.submit();
    expect(screen.card.shown?.legs).toHaveLength(2);
    expect(screen.footerLabel).toBe("POS ÇEKİMLERİNİ TAMAMLA");
    await screen.card.confirmLeg(1);
    expect(program.commands.createOrderCounter).not.toHaveBeenCalled();
    expect(screen.card.shown).not.toBeNull();
    await screen.card.confirmLeg(2);
    expect(program.commands.createOrderCounter).toHaveBeenCalledTimes(1);
    expect(program.commands.paymentIntentComplete).toHaveBeenCalledWith({
      uid: "pi-1",
      orderLocalId: 1,
    });
    expect(screen.card.intent).toBeNull();
    expect(lastToast(toasts)).toBe("Sıra No: 1 — fiş basıldı, sıraya alındı.");
  });

  it("'Sonra' hides the dialog, which the link shows again; closing cancels an untouched intent quietly", async () => {
    const { screen, program } = setup();
    screen.cart.lines = basketOfTwo();
    screen.openCheckout();
    screen.setMethod("kart");
    await screen.submit();
    screen.card.later = true;
    expect(screen.card.shown).toBeNull();
    expect(screen.footerHint?.kind).toBe("legs");
    screen.closeCheckout();
    expect(program.commands.paymentIntentCancel).toHaveBeenCalledWith({
      uid: "pi-1",
    });
    expect(screen.card.intent).toBeNull();
    expect(screen.card.later).toBe(false);
  });

  it("an intent with a confirmed leg survives closing, and is taken over at the next start", async () => {
    const { screen, program, toasts } = setup();
    screen.cart.lines = basketOfTwo();
    screen.openCheckout();
    screen.setMethod("kart");
    await screen.submit();
    await screen.card.confirmLeg(1);
    screen.closeCheckout();
    expect(program.commands.paymentIntentCancel).not.toHaveBeenCalled();
    expect(screen.card.intent).not.toBeNull();

    const next = setup();
    next.program.state.active = screen.card.intent;
    await next.screen.start();
    expect(next.screen.card.intent?.uid).toBe("pi-1");
    expect(next.toasts.map((t) => t.msg)).toContain(TAKEN_OVER);
  });

  it("saved but not printed retires the fully confirmed intent", async () => {
    const { screen, program } = setup();
    program.state.printerDown = true;
    screen.cart.lines = basketOfTwo();
    screen.openCheckout();
    screen.setMethod("kart");
    await screen.submit();
    await screen.card.confirmLeg(1);
    await screen.card.confirmLeg(2);
    expect(program.sales.size).toBe(1);
    expect(program.commands.paymentIntentComplete).not.toHaveBeenCalled();
    expect(program.commands.paymentIntentCancel).toHaveBeenCalledWith({
      uid: "pi-1",
    });
    expect(screen.card.intent).toBeNull();
  });

  it("'Ödemeyi İptal Et' forgets the intent with its notice; a failure keeps it", async () => {
    const { screen, program, toasts } = setup();
    screen.cart.lines = basketOfTwo();
    screen.openCheckout();
    screen.setMethod("kart");
    await screen.submit();
    program.commands.paymentIntentCancel.mockRejectedValueOnce("bağlantı yok");
    await screen.card.cancel();
    expect(screen.card.intent).not.toBeNull();
    await screen.card.cancel();
    expect(screen.card.intent).toBeNull();
    expect(lastToast(toasts)).toBe(
      "Kart çekim akışı iptal edildi. Çekilmiş bir POS işlemi varsa iade edin.",
    );
  });
});

describe("the start and the day", () => {
  it("restores the stored basket and keeps every change", async () => {
    const { screen, basket } = setup();
    basket.save([line({ name: "Çay" })]);
    await screen.start();
    expect(screen.cart.lines.map((l) => l.name)).toEqual(["Çay"]);
    screen.cart.lines = [...screen.cart.lines, line({ name: "Simit" })];
    expect(basket.save).toHaveBeenLastCalledWith(screen.cart.lines);
  });

  it("a menu failure is told, and the loading ends", async () => {
    const { screen, program, toasts } = setup();
    program.commands.getMenu.mockRejectedValueOnce("bağlantı reddedildi");
    await screen.start();
    expect(screen.menuLoading).toBe(false);
    expect(toasts.map((t) => t.msg)).toContain(
      "Menü yüklenemedi: bağlantı reddedildi",
    );
  });

  it.each([
    [500, true, "Gün açıldı — satış başlayabilir."],
    [-1, false, undefined],
    [Number.NaN, false, undefined],
  ])("opening the day with %d", async (amount, called, toast) => {
    const { screen, program, toasts } = setup();
    await screen.day.open(amount);
    expect(program.commands.dayOpen.mock.calls.length > 0).toBe(called);
    if (called)
      expect(program.commands.dayOpen).toHaveBeenCalledWith({
        openingFloat: 500,
        note: null,
      });
    expect(lastToast(toasts)).toBe(toast);
  });
});
