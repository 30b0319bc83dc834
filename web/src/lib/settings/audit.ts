// The audit log's rows as read: the action's label and the time in the Turkish short form.

import { paymentMethodLabel } from "$lib/labels";
import { formatMoney } from "$lib/money";
import { localeTime } from "./values";

export interface AuditEntry {
  local_id: number;
  action: string;
  reference: string | null;
  old_value: string | null;
  new_value: string | null;
  reason: string | null;
  staff_id: number | null;
  staff_name: string | null;
  approved_by: number | null;
  approver_name: string | null;
  created_at: string;
}

const actionLabels: Record<string, string> = {
  reopen_session: "Adisyon yeniden açıldı",
  write_off_session: "Kayba yazıldı",
  change_payment: "Ödeme tipi düzeltildi",
  void_item: "Kalem iptal",
  "session.guests_updated": "Kişi sayısı değişti",
  ar_set_credit_limit: "Cari limit değişti",
  manager_override: "Yönetici onayı",
  ar_debit: "Cari borç kaydı",
  expense_cancel: "Gider iptal edildi",
  quick_item_free: "Fiyatsız hızlı ürün",
  business_conflict_detected: "İşletme çakışması",
  business_invariant_failed: "İşletme toplamları tutmadı",
  cash_movement_edit: "Kasa hareketi düzeltildi",
  cash_movement_delete: "Kasa hareketi silindi",
  change_payment_method: "Ödeme tipi düzeltildi",
  cross_business_amend: "İşletmeler arası düzeltme",
  cross_day_cash_correction: "Önceki güne kasa düzeltmesi",
  cross_day_sale_refund: "Önceki günün satışına iade",
  day_close_carry: "Gün sonu devri",
  drawer_open_manual: "Çekmece elle açıldı",
  mark_counter_paid: "Tezgah siparişi ödendi",
  online_paid_clamped_overpay: "Fazla online ödeme kırpıldı",
  refund_session_payment: "Adisyon ödemesi iade edildi",
  reopen_day: "Gün yeniden açıldı",
  shift_handover: "Vardiya devri",
  staff_pin_reset: "PIN sıfırlandı",
  staff_recovery_repair: "Personel kaydı onarıldı",
  tip_distribution: "Bahşiş dağıtımı",
  restore_backup_blocked: "Yedekten geri yükleme durduruldu",
  restore_backup_forced: "Yedekten geri yükleme zorlandı",
};

/** The label of an action; one this version does not know (written by a newer one) gets a plain word, never the kind. */
export function auditActionLabel(action: string): string {
  return actionLabels[action] ?? "Diğer işlem";
}

// The actions whose old and new values are amounts in lira ("1250.75").
const moneyActions = new Set([
  "ar_debit",
  "ar_set_credit_limit",
  "expense_cancel",
  "shift_handover",
  "online_paid_clamped_overpay",
  "refund_session_payment",
  "cross_day_cash_correction",
  "cross_day_sale_refund",
  "day_close_carry",
]);
const paymentActions = new Set(["change_payment", "change_payment_method"]);

const stateWords: Record<string, string> = {
  open: "Açık",
  closed: "Kapalı",
  paid: "Ödendi",
  unpaid: "Ödenmedi",
  written_off: "Kayba yazıldı",
  cancelled: "İptal",
};

const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const plainNumber = /^[+-]?\d+(\.\d+)?$/;

/** The reference as a person reads it: a row's uuid says nothing to the operator and is left out. */
export function auditReference(reference: string | null): string | null {
  const r = reference?.trim();
  return r && !uuid.test(r) ? r : null;
}

/** An old or new value in words: amounts as money, states and payment types by their Turkish names. */
export function auditValue(
  action: string,
  value: string | null,
): string | null {
  const v = value?.trim();
  if (!v) return null;
  if (stateWords[v]) return stateWords[v];
  if (paymentActions.has(action)) return paymentMethodLabel(v);
  if (moneyActions.has(action) && plainNumber.test(v))
    return formatMoney(Number(v));
  const tip = /^([+-]?\d+(?:\.\d+)?)\|(.*)$/.exec(v);
  if (action === "tip_distribution" && tip)
    return `${tip[2]} · ${formatMoney(Number(tip[1]))}`;
  // Amounts inside a summary ("+12.5 TL · Kasa Girişi · —").
  return v.replace(
    /([+-]?)(\d+(?:\.\d+)?) TL\b/g,
    (_m, sign: string, n: string) => sign + formatMoney(Number(n)),
  );
}

/** "16 Ara 18:35": 2-digit day, short month name, hour and minute in the local time zone. */
export function auditTime(value: string | null | undefined): string {
  return localeTime(value, {
    day: "2-digit",
    month: "short",
    hour: "2-digit",
    minute: "2-digit",
  });
}
