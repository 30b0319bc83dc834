import { describe, expect, it } from "vitest";
import {
  auditActionLabel,
  auditReference,
  auditTime,
  auditValue,
} from "$lib/settings/audit";

describe("the audit log", () => {
  it.each([
    ["reopen_session", "Adisyon yeniden açıldı"],
    ["write_off_session", "Kayba yazıldı"],
    ["change_payment", "Ödeme tipi düzeltildi"],
    ["void_item", "Kalem iptal"],
    ["session.guests_updated", "Kişi sayısı değişti"],
    ["ar_set_credit_limit", "Cari limit değişti"],
    ["manager_override", "Yönetici onayı"],
    ["expense_cancel", "Gider iptal edildi"],
    ["ar_debit", "Cari borç kaydı"],
    ["reopen_day", "Gün yeniden açıldı"],
    ["a_kind_of_a_newer_version", "Diğer işlem"],
  ])("%s", (action, label) => {
    expect(auditActionLabel(action)).toBe(label);
  });

  it.each([
    ["ar_debit", "1250.75", "1.250,75 ₺"],
    ["shift_handover", "-3", "-3,00 ₺"],
    ["reopen_session", "closed", "Kapalı"],
    ["reopen_day", "open", "Açık"],
    ["mark_counter_paid", "unpaid", "Ödenmedi"],
    ["change_payment", "kart", "Kart"],
    ["tip_distribution", "12.5|Ayşe", "Ayşe · 12,50 ₺"],
    [
      "cash_movement_edit",
      "-12.5 TL · Tedarikçi · —",
      "-12,50 ₺ · Tedarikçi · —",
    ],
    ["session.guests_updated", "4", "4"],
    ["cross_business_amend", "", null],
  ])("shows %s's value %j as %j", (action, value, shown) => {
    expect(auditValue(action, value)).toBe(shown);
  });

  it("leaves a row's uuid out of the reference and keeps a readable one", () => {
    expect(auditReference("3f2b8c1e-9a4d-4e21-8b7f-0c5d6e7f8a9b")).toBeNull();
    expect(auditReference("Masa 5")).toBe("Masa 5");
    expect(auditReference(null)).toBeNull();
  });

  it("reads the time as day, short month, hour and minute", () => {
    const at = new Date(2026, 11, 6, 9, 5).toISOString();
    expect(auditTime(at)).toMatch(/^06 Ara 09:05$/);
    expect(auditTime("dün")).toBe("dün");
  });
});
