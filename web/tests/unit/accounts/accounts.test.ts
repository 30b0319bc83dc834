import { describe, expect, it } from "vitest";
import {
  accountForm,
  accountInput,
  agingBoxes,
  canDelete,
  formLimit,
  hasMore,
  limitChanged,
  limitState,
  paymentText,
  readAmount,
  searchAccounts,
  statusWord,
  totalReceivable,
  transactionLabel,
  type Account,
  type Transaction,
} from "$lib/accounts/accounts";

const account = (over: Partial<Account> = {}): Account => ({
  local_id: 1,
  name: "Ayşe",
  phone: null,
  note: null,
  balance: 0,
  credit_limit: null,
  ...over,
});

describe("typed amounts", () => {
  it.each([
    ["1.250,50", 1250.5],
    ["12,5", 12.5],
    ["900", 900],
    ["1,005", 1005],
    ["0,004", 4],
    ["", 0],
    ["abc", 0],
  ])("%j reads %s", (text, value) => {
    expect(readAmount(text)).toBe(value);
  });
});

describe("the credit limit", () => {
  it.each([
    [899.99, "Kredi limiti"],
    [900, "Limite yaklaşıldı"],
    [1000, "Limite yaklaşıldı"],
    [1000.01, "Limit aşıldı"],
    [-50, "Kredi limiti"],
  ])("a debt of %s of 1000 reads %s", (balance, label) => {
    expect(limitState(balance, 1000)?.label).toBe(label);
  });

  it.each([null, 0])("no line without a limit (%s)", (limit) => {
    expect(limitState(500, limit)).toBeNull();
  });

  it.each([
    ["", null],
    ["0", null],
    ["  ", null],
    ["1.000", 1000],
    ["750,5", 750.5],
  ])("the form's limit %j is %s", (text, limit) => {
    expect(formLimit(text)).toBe(limit);
  });

  it.each([
    ["removing a set limit", null, 1000, true],
    ["none stays none", null, null, false],
    ["none against a stored 0", null, 0, false],
    ["the same limit", 1000, 1000, false],
    ["a new limit", 1500, 1000, true],
    ["a first limit", 1000, null, true],
  ])("%s", (_, wanted, stored, changed) => {
    expect(limitChanged(wanted, stored)).toBe(changed);
  });
});

describe("the account list", () => {
  const list = [
    account({
      local_id: 1,
      name: "Ayşe Yılmaz",
      phone: "0532 111",
      balance: 120,
    }),
    account({ local_id: 2, name: "İsmail Usta", phone: null, balance: -30 }),
    account({ local_id: 3, name: "Kırtasiye", phone: "0216", balance: 0 }),
    account({ local_id: 4, name: "Berk", balance: 80.555 }),
  ];

  it.each([
    ["", [1, 2, 3, 4]],
    ["ismail", [2]],
    ["KIR", [3]],
    ["0532", [1]],
  ])("search %j", (search, ids) => {
    expect(searchAccounts(list, search).map((a) => a.local_id)).toEqual(ids);
  });

  it.each([
    ["with reports and debt", list, true, 200.56],
    ["without reports", list, false, null],
    ["nobody owes", [list[1], list[2]], true, null],
  ])("Toplam Alacak %s", (_, accounts, caps, total) => {
    expect(totalReceivable(accounts, caps)).toBe(total);
  });

  it.each([
    [0.01, "borçlu", false],
    [0, "kapalı", true],
    [-0.01, "alacaklı", false],
  ])("balance %s is %s; Sil offered: %s", (balance, word, del) => {
    expect(statusWord(balance)).toBe(word);
    expect(canDelete(balance)).toBe(del);
  });
});

describe("the statement", () => {
  it.each([
    [200, true],
    [199, false],
    [0, false],
  ])("a page of %s rows has more: %s", (n, more) => {
    expect(hasMore(Array.from({ length: n }))).toBe(more);
  });

  const t = (over: Partial<Transaction>): Transaction => ({
    local_id: 1,
    kind: "debit",
    amount: 10,
    method: null,
    order_local_id: null,
    note: null,
    created_at: "2026-12-16T10:00:00Z",
    ...over,
  });
  it.each([
    [t({}), "Borç"],
    [t({ kind: "credit", method: "nakit" }), "Tahsilat · Nakit"],
    [t({ kind: "credit", method: "kart" }), "Tahsilat · Kart"],
    [t({ kind: "credit", method: "havale" }), "Tahsilat · Kart"],
  ])("%# %s", (row, label) => {
    expect(transactionLabel(row)).toBe(label);
  });

  it("ages: only boxes with money keep their tone", () => {
    expect(
      agingBoxes({
        d0_30: 10,
        d31_60: 0,
        d61_90: 5,
        d90_plus: 1,
        total: 16,
      }).map((b) => b.tone),
    ).toEqual(["neutral", "muted", "warning", "danger"]);
  });
});

describe("the form and the toasts", () => {
  it("sends trimmed fields, blanks as null", () => {
    expect(
      accountInput({ name: " Ayşe ", phone: " ", note: " komşu ", limit: "" }),
    ).toEqual({ name: "Ayşe", phone: null, note: "komşu" });
  });

  it.each([
    [account({ credit_limit: 1000.5 }), "1000,5"],
    [account({ credit_limit: 0 }), ""],
    [account(), ""],
  ])("the limit field of an edited account %#", (a, text) => {
    expect(accountForm(a).limit).toBe(text);
    expect(formLimit(accountForm(a).limit)).toBe(
      a.credit_limit && a.credit_limit > 0 ? a.credit_limit : null,
    );
  });

  it.each([
    ["nakit", "900,00 ₺ tahsil edildi (nakit — kasaya girdi). Kalan: 0,00 ₺"],
    ["kart", "900,00 ₺ tahsil edildi. Kalan: 0,00 ₺"],
  ])("payment by %s", (method, text) => {
    expect(paymentText(900, method, account({ balance: 0 }))).toBe(text);
  });
});
