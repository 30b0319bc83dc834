// The expenses ledger's rules that need no program: the lists and their labels, how an amount is read, the form's
// checks in order and the record sent.

import type { ExpenseInput } from "$lib/commands/types";
import { readMoney } from "$lib/components/money-input";

export interface Expense {
  local_id: number;
  supplier: string;
  invoice_no: string | null;
  note: string | null;
  category: string;
  payment_method: string;
  from_drawer: boolean;
  staff_name: string | null;
  paid_to: string | null;
  amount_cents: number;
  vat_cents: number;
}

export const CATEGORIES: ReadonlyArray<readonly [string, string]> = [
  ["tedarik", "Mal / Malzeme Alımı"],
  ["fatura", "Fatura (elektrik, su, doğalgaz)"],
  ["kira", "Kira"],
  ["personel", "Personel (maaş, avans)"],
  ["bakim", "Bakım / Tamir"],
  ["vergi", "Vergi / Resmî"],
  ["diger", "Diğer"],
];

export const METHODS: ReadonlyArray<readonly [string, string]> = [
  ["nakit", "Nakit"],
  ["kart", "Kart"],
  ["banka", "Banka / Havale"],
  ["veresiye", "Veresiye (ödenmedi)"],
];

const labelIn =
  (table: ReadonlyArray<readonly [string, string]>) => (key: string) =>
    table.find(([k]) => k === key)?.[1] ?? key;
export const categoryLabel = labelIn(CATEGORIES);
export const methodLabel = labelIn(METHODS);

/** The program's lists, a pair of key lists; anything else falls back to the built-in keys. */
export function metaLists(meta: unknown): {
  categories: string[];
  methods: string[];
} {
  const keys = (l: unknown) =>
    Array.isArray(l) && l.every((k) => typeof k === "string")
      ? (l as string[])
      : null;
  const pair = Array.isArray(meta) ? meta : [];
  return {
    categories: keys(pair[0]) ?? CATEGORIES.map(([k]) => k),
    methods: keys(pair[1]) ?? METHODS.map(([k]) => k),
  };
}

/** A typed amount in whole kuruş; null for a blank, malformed or negative text. */
export function readCents(text: string): number | null {
  const r = readMoney(text);
  return r.kind === "ok" ? r.cents : null;
}

export interface ExpenseForm {
  supplier: string;
  invoiceNo: string;
  category: string;
  amountText: string;
  vatText: string;
  method: string;
  fromDrawer: boolean;
  paidTo: string;
  note: string;
  businessId: number | null;
}

export function emptyForm(businessId: number | null = null): ExpenseForm {
  return {
    supplier: "",
    invoiceNo: "",
    category: "tedarik",
    amountText: "",
    vatText: "",
    method: "nakit",
    fromDrawer: true,
    paidTo: "",
    note: "",
    businessId,
  };
}

/** Any method but cash turns the drawer flag off; choosing cash again leaves it off. */
export function withMethod(f: ExpenseForm, method: string): ExpenseForm {
  return {
    ...f,
    method,
    fromDrawer: method === "nakit" ? f.fromDrawer : false,
  };
}

export const MANAGER_GATE =
  "Bu ekran için yönetici girişi gerekli — gider ekleme/iptal yalnız yönetici rolündeki kasiyerle yapılabilir.";

/** The first failing check, or null. */
export function expenseCheck(
  f: ExpenseForm,
  o: { gated: boolean; multiBusiness: boolean },
): string | null {
  if (o.gated) return "Bu ekran için yönetici girişi gerekli.";
  if (!f.supplier.trim()) return "Tedarikçi / firma adı girin.";
  const amount = readCents(f.amountText);
  if (amount === null || amount <= 0) return "Geçerli bir tutar girin.";
  const vat = f.vatText.trim() === "" ? 0 : readCents(f.vatText);
  if (vat === null) return "KDV alanı sayı olmalı (boş bırakabilirsiniz).";
  if (vat > amount) return "KDV, toplam tutardan büyük olamaz.";
  if (f.fromDrawer && f.method !== "nakit")
    return "Kasadan ödeme yalnız nakit için geçerlidir.";
  if (f.fromDrawer && !f.paidTo.trim())
    return "Kasadan para alındıysa parayı alan kişiyi yazın.";
  if (o.multiBusiness && f.businessId === null) return "İşletme seçin.";
  return null;
}

const trimmedOrNull = (s: string) => s.trim() || null;

/** The record sent; only for a form that passed its checks. */
export function expenseInput(f: ExpenseForm, idemUid: string): ExpenseInput {
  return {
    business_id: f.businessId,
    supplier: f.supplier.trim(),
    invoice_no: trimmedOrNull(f.invoiceNo),
    category: f.category,
    amount_cents: readCents(f.amountText) ?? 0,
    vat_cents: f.vatText.trim() === "" ? 0 : (readCents(f.vatText) ?? 0),
    payment_method: f.method,
    from_drawer: f.fromDrawer,
    paid_to: f.fromDrawer ? f.paidTo.trim() : trimmedOrNull(f.paidTo),
    note: trimmedOrNull(f.note),
    idem_uid: idemUid,
  };
}

/** What an expense's kept key guards: supplier, amount, method and the drawer flag. */
export function expenseKeyInput(f: ExpenseForm) {
  return [
    f.supplier.trim(),
    readCents(f.amountText),
    f.method,
    f.fromDrawer,
  ] as const;
}

/** The cancel dialog's success line. */
export function cancelledText(
  fromDrawer: boolean,
  closedDay: boolean,
  cashReturned: boolean,
): string {
  if (!fromDrawer) return "Gider iptal edildi";
  return closedDay && !cashReturned
    ? "Gider iptal edildi (kapalı günün gideri — bugünün kasasına dokunulmadı)"
    : "Gider iptal edildi, kasa çıkışı geri alındı";
}

export function totals(list: readonly Expense[]) {
  const all = list.reduce((s, e) => s + e.amount_cents, 0);
  const drawer = list
    .filter((e) => e.from_drawer)
    .reduce((s, e) => s + e.amount_cents, 0);
  return { all, drawer, other: all - drawer };
}
