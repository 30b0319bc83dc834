// The audit log's rows as read: the action's label and the time in the Turkish short form.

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
};

/** The label of an action; one the table does not know is shown as stored. */
export function auditActionLabel(action: string): string {
  return actionLabels[action] ?? action;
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
