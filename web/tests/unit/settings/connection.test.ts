import { describe, expect, it } from "vitest";
import {
  syncBadgeLabel,
  syncBadgeTone,
  syncStateText,
  targetWarning,
} from "$lib/settings/connection";

describe("the sync card", () => {
  const base = {
    pending: 0,
    online: false,
    last_error: null as string | null,
    blocked: 0,
    blocked_reason: null as string | null,
  };
  it.each([
    [
      { blocked: 2, blocked_reason: "lisans yok" },
      "2 kayıt yetki bekliyor — lisans yok",
      "neutral",
      "ÇEVRİMDIŞI",
    ],
    [
      { blocked: 2, pending: 5 },
      "2 kayıt yetki bekliyor — cihaz yetkisi kapalı",
      "amber",
      "ÇEVRİMDIŞI",
    ],
    [
      { blocked: 1, online: true },
      "1 kayıt yetki bekliyor — cihaz yetkisi kapalı",
      "green",
      "ÇEVRİMİÇİ",
    ],
    [{ pending: 3, online: true }, "3 kayıt bekliyor", "amber", "ÇEVRİMİÇİ"],
    [
      { pending: 3, last_error: "zaman aşımı" },
      "3 kayıt bekliyor",
      "red",
      "ÇEVRİMDIŞI",
    ],
    [{ online: true }, "Senkron", "green", "ÇEVRİMİÇİ"],
    [{ online: true, last_error: "kısmi" }, "Senkron", "green", "ÇEVRİMİÇİ"],
    [
      { last_error: "bağlantı reddedildi" },
      "Bağlantı yok",
      "red",
      "ÇEVRİMDIŞI",
    ],
    [{}, "Çevrimdışı", "neutral", "ÇEVRİMDIŞI"],
  ])("%j", (over, text, tone, label) => {
    const s = { ...base, ...over };
    expect([syncStateText(s), syncBadgeTone(s), syncBadgeLabel(s)]).toEqual([
      text,
      tone,
      label,
    ]);
  });

  it("warns of a target other than the kitchen", () => {
    expect(targetWarning("kitchen")).toBeNull();
    expect(targetWarning("bar")).toMatch(/^Bu cihaz "bar" hedefiyle bağlı — /);
    expect(targetWarning("")).toMatch(/^Bu cihaz "kasa\/tezgah" hedefiyle/);
  });
});
