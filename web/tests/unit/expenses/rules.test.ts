import { describe, expect, it } from "vitest";
import {
  cancelledText,
  emptyForm,
  expenseCheck,
  expenseInput,
  metaLists,
  readCents,
  withMethod,
  type ExpenseForm,
} from "$lib/expenses/rules";

describe("reading an amount", () => {
  it.each([
    ["12,50", 1250],
    ["1.250,00", 125000],
    ["0,01", 1],
    [" 40 ", 4000],
    ["abc", null],
    ["-5", null],
    ["", null],
    [",5", null],
  ] as const)("%j → %s", (text, cents) => {
    expect(readCents(text)).toBe(cents);
  });
});

const valid: ExpenseForm = {
  ...emptyForm(),
  supplier: "Pazarcı",
  amountText: "123,45",
  paidTo: "Çırak Mehmet",
};
const open = { gated: false, multiBusiness: false };

describe("the expense form's checks, first failure first", () => {
  it.each([
    ["a valid drawer expense", {}, open, null],
    [
      "the manager gate before all",
      { supplier: "" },
      { ...open, gated: true },
      "Bu ekran için yönetici girişi gerekli.",
    ],
    [
      "blank supplier",
      { supplier: "  ", amountText: "abc" },
      open,
      "Tedarikçi / firma adı girin.",
    ],
    ["bad amount", { amountText: "abc" }, open, "Geçerli bir tutar girin."],
    ["negative amount", { amountText: "-5" }, open, "Geçerli bir tutar girin."],
    ["zero amount", { amountText: "0" }, open, "Geçerli bir tutar girin."],
    [
      "bad VAT",
      { vatText: "kdv" },
      open,
      "KDV alanı sayı olmalı (boş bırakabilirsiniz).",
    ],
    ["blank VAT is 0", { vatText: "  " }, open, null],
    ["VAT equal to the amount", { vatText: "123,45" }, open, null],
    [
      "VAT one cent above",
      { vatText: "123,46" },
      open,
      "KDV, toplam tutardan büyük olamaz.",
    ],
    [
      "drawer flag with card",
      { method: "kart" },
      open,
      "Kasadan ödeme yalnız nakit için geçerlidir.",
    ],
    [
      "drawer flag without the taker",
      { paidTo: " " },
      open,
      "Kasadan para alındıysa parayı alan kişiyi yazın.",
    ],
    [
      "no business among several",
      {},
      { ...open, multiBusiness: true },
      "İşletme seçin.",
    ],
    [
      "a business among several",
      { businessId: 2 },
      { ...open, multiBusiness: true },
      null,
    ],
  ] as const)("%s", (_, over, o, problem) => {
    expect(expenseCheck({ ...valid, ...over }, o)).toBe(problem);
  });

  it("kart drops the drawer flag and its taker; cash again leaves it off", () => {
    const card = withMethod({ ...valid, paidTo: "" }, "kart");
    expect(card.fromDrawer).toBe(false);
    expect(expenseCheck(card, open)).toBeNull();
    expect(withMethod(card, "nakit").fromDrawer).toBe(false);
  });

  it("sends the record in cents, trimmed, with its key", () => {
    expect(
      expenseInput(
        { ...valid, supplier: " Pazarcı ", vatText: "", invoiceNo: " " },
        "k1",
      ),
    ).toEqual({
      business_id: null,
      supplier: "Pazarcı",
      invoice_no: null,
      category: "tedarik",
      amount_cents: 12345,
      vat_cents: 0,
      payment_method: "nakit",
      from_drawer: true,
      paid_to: "Çırak Mehmet",
      note: null,
      idem_uid: "k1",
    });
  });

  it("falls back to the built-in lists when the program's are unusable", () => {
    expect(metaLists([["tedarik"], ["nakit", "kart"]])).toEqual({
      categories: ["tedarik"],
      methods: ["nakit", "kart"],
    });
    expect(metaLists(null).categories[0]).toBe("tedarik");
    expect(metaLists([[1], "x"]).methods).toEqual([
      "nakit",
      "kart",
      "banka",
      "veresiye",
    ]);
  });
});

describe("saving and cancelling", () => {
  it.each([
    [false, false, false, "Gider iptal edildi"],
    [true, false, false, "Gider iptal edildi, kasa çıkışı geri alındı"],
    [
      true,
      true,
      false,
      "Gider iptal edildi (kapalı günün gideri — bugünün kasasına dokunulmadı)",
    ],
    [true, true, true, "Gider iptal edildi, kasa çıkışı geri alındı"],
  ] as const)(
    "drawer %s, closed day %s, cash back %s → %s",
    (d, c, r, text) => {
      expect(cancelledText(d, c, r)).toBe(text);
    },
  );
});
