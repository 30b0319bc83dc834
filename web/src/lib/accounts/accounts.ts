// The customer accounts screen's rules: balances and their words, search, the totals card, the account form, the
// credit limit line, aging boxes, the statement's paging and the texts of its toasts.

import type { ArAccountInput } from "$lib/commands/types";
import { formatMoney, parseAmount, round2 } from "$lib/money";

export interface Account {
  local_id: number;
  name: string;
  phone: string | null;
  note: string | null;
  /** Lira; above 0 the customer owes. */
  balance: number;
  /** Lira; null or 0 = no limit. */
  credit_limit: number | null;
}

export interface Transaction {
  local_id: number;
  kind: "debit" | "credit" | string;
  amount: number;
  method: string | null;
  order_local_id: number | null;
  note: string | null;
  created_at: string;
}

export interface Aging {
  d0_30: number;
  d31_60: number;
  d61_90: number;
  d90_plus: number;
  total: number;
}

/** One page of the statement. */
export const STATEMENT_PAGE = 200;

export type BalanceTone = "owes" | "owed" | "zero";

export function balanceTone(balance: number): BalanceTone {
  return balance > 0 ? "owes" : balance < 0 ? "owed" : "zero";
}

export function statusWord(balance: number): string {
  return balance > 0 ? "borçlu" : balance < 0 ? "alacaklı" : "kapalı";
}

const fold = (text: string) => text.toLocaleLowerCase("tr-TR");

export function searchAccounts(
  accounts: readonly Account[],
  search: string,
): Account[] {
  const needle = fold(search.trim());
  if (needle === "") return [...accounts];
  return accounts.filter(
    (a) =>
      fold(a.name).includes(needle) || fold(a.phone ?? "").includes(needle),
  );
}

/** The sum of what customers owe, shown only with the reports capability and while someone owes. */
export function totalReceivable(
  accounts: readonly Account[],
  capReports: boolean,
): number | null {
  const sum = round2(
    accounts.reduce((s, a) => s + (a.balance > 0 ? a.balance : 0), 0),
  );
  return capReports && sum > 0 ? sum : null;
}

/** A typed amount in lira: "1.250,50" is 1250.50, "12,5" is 12.50. */
export function readAmount(text: string): number {
  return round2(parseAmount(text));
}

export interface AccountForm {
  name: string;
  phone: string;
  note: string;
  limit: string;
}

export function accountForm(account: Account | null): AccountForm {
  if (!account) return { name: "", phone: "", note: "", limit: "" };
  const limit = account.credit_limit ?? 0;
  return {
    name: account.name,
    phone: account.phone ?? "",
    note: account.note ?? "",
    limit: limit > 0 ? String(limit).replace(".", ",") : "",
  };
}

export function accountInput(form: AccountForm): ArAccountInput {
  const orNull = (s: string) => (s.trim() === "" ? null : s.trim());
  return {
    name: form.name.trim(),
    phone: orNull(form.phone),
    note: orNull(form.note),
  };
}

/** The limit the form asks for: a positive amount, else none. */
export function formLimit(text: string): number | null {
  if (text.trim() === "") return null;
  const v = readAmount(text);
  return v > 0 ? v : null;
}

/** Whether saving must set the limit: it differs from the stored one (0 or null both mean none). */
export function limitChanged(
  wanted: number | null,
  stored: number | null | undefined,
): boolean {
  const current =
    stored !== null && stored !== undefined && stored > 0 ? stored : null;
  return wanted !== current;
}

export type LimitState = {
  label: "Limit aşıldı" | "Limite yaklaşıldı" | "Kredi limiti";
  tone: "danger" | "warning" | "neutral";
  debt: number;
  limit: number;
};

/** The limit line: over, at 90 percent or more, or below; none without a limit. */
export function limitState(
  balance: number,
  limit: number | null | undefined,
): LimitState | null {
  if (limit === null || limit === undefined || !(limit > 0)) return null;
  const debt = balance > 0 ? balance : 0;
  // In cents, so that 900 of 1000 is 90 percent exactly.
  const debtCents = Math.round(debt * 100);
  const limitCents = Math.round(limit * 100);
  if (debtCents > limitCents)
    return { label: "Limit aşıldı", tone: "danger", debt, limit };
  if (debtCents * 10 >= limitCents * 9)
    return { label: "Limite yaklaşıldı", tone: "warning", debt, limit };
  return { label: "Kredi limiti", tone: "neutral", debt, limit };
}

/** An account may be removed only when it is settled to the kuruş. */
export function canDelete(balance: number): boolean {
  return balance === 0;
}

/** A full page means there may be older rows. */
export function hasMore(page: readonly unknown[]): boolean {
  return page.length === STATEMENT_PAGE;
}

export interface AgingBox {
  label: string;
  value: number;
  tone: "neutral" | "warning" | "danger" | "muted";
}

export function agingBoxes(a: Aging): AgingBox[] {
  const box = (
    label: string,
    value: number,
    tone: AgingBox["tone"],
  ): AgingBox => ({ label, value, tone: value > 0 ? tone : "muted" });
  return [
    box("0-30 gün", a.d0_30, "neutral"),
    box("31-60", a.d31_60, "warning"),
    box("61-90", a.d61_90, "warning"),
    box("90+ gün", a.d90_plus, "danger"),
  ];
}

export function transactionLabel(t: Transaction): string {
  const kind = t.kind === "debit" ? "Borç" : "Tahsilat";
  if (!t.method) return kind;
  return `${kind} · ${t.method === "nakit" ? "Nakit" : "Kart"}`;
}

/** The button of the debit or payment dialog: "BORÇ YAZ · 900,00 ₺". */
/** What a dialog that writes an amount to an account is given; a payment adds its method to what it saved. */
export interface AmountDialogProps<Extra extends unknown[] = []> {
  account: Account;
  onsaved: (saved: Account, amount: number, ...extra: Extra) => void;
  onclose: () => void;
}

export function amountButton(label: string, amount: number): string {
  return amount > 0 ? `${label} · ${formatMoney(amount)}` : label;
}

export function debitText(amount: number, account: Account): string {
  return `${formatMoney(amount)} borç yazıldı. Bakiye: ${formatMoney(account.balance)}`;
}

export function paymentText(
  amount: number,
  method: string,
  account: Account,
): string {
  const cash = method === "nakit" ? " (nakit — kasaya girdi)" : "";
  return `${formatMoney(amount)} tahsil edildi${cash}. Kalan: ${formatMoney(account.balance)}`;
}

export function replaceAccount(
  list: readonly Account[],
  saved: Account,
): Account[] {
  const at = list.findIndex((a) => a.local_id === saved.local_id);
  if (at < 0) return [...list, saved];
  return list.map((a, n) => (n === at ? saved : a));
}
