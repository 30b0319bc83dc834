import { describe, expect, it } from "vitest";
import {
  errorText,
  foldTr,
  friendlyError,
  isCreditLimit,
  isOpenTableSessions,
  isPrintFailedSaved,
  isRestoreBlocked,
  isVarianceApproval,
  needsApproval,
  parsePosError,
} from "$lib/commands/errors";

const UNEXPECTED = "Beklenmeyen bir hata oluştu.";
const PRINTER =
  "Yazıcıya ulaşılamıyor. Kablo/güç ve IP adresini kontrol edin; Ayarlar → Yazıcı bölümünden bağlantı testi yapabilirsiniz.";
const DAY = "Gün açık değil. Önce Gün ekranından günü açın.";

describe("parsePosError", () => {
  it.each([
    [
      "POS_ERR:WRONG_PIN:PIN hatalı",
      { code: "WRONG_PIN", message: "PIN hatalı" },
    ],
    [
      "POS_ERR:EXPENSE_LINKED|gidere bağlı hareket",
      { code: "EXPENSE_LINKED", message: "gidere bağlı hareket" },
    ],
    [
      "   POS_ERR:DAY_CLOSED:Gün kapalı  ",
      { code: "DAY_CLOSED", message: "Gün kapalı" },
    ],
    [
      "POS_ERR:X1_2:satır 1\nsatır 2",
      { code: "X1_2", message: "satır 1\nsatır 2" },
    ],
    ["x POS_ERR:WRONG_PIN:PIN hatalı", null],
    ["POS_ERR:wrong:küçük harf", null],
    ["POS_ERR:WRONG_PIN", null],
    ["düz metin", null],
  ])("%j", (text, parsed) => {
    expect(parsePosError(text)).toEqual(parsed);
  });

  it("reads a failure object by its message", () => {
    expect(parsePosError({ message: "POS_ERR:WRONG_PIN:x" })?.code).toBe(
      "WRONG_PIN",
    );
    expect(errorText(new Error("boom"))).toBe("boom");
    expect(errorText(42)).toBe("42");
  });
});

describe("foldTr", () => {
  it("lowers with Turkish rules and drops the Turkish letters", () => {
    expect(foldTr("AÇIK GÜN YOK")).toBe("acik gun yok");
    expect(foldTr("İşletme Askıda ŞĞÖÜ")).toBe("isletme askida sgou");
    expect(foldTr("i\u0307")).toBe("i");
  });
});

describe("friendlyError", () => {
  it.each([
    [
      "PRINT_FAILED_ORDER_SAVED",
      "Sipariş kaydedildi ancak fiş basılamadı. Siparişi TEKRAR GÖNDERMEYİN (çift kayıt olur) — yazıcı bağlantısını kontrol edin, fişi Sıra ekranından yeniden yazdırın.",
    ],
    ["PRINTER_UNREACHABLE", PRINTER],
    ["WRONG_PIN", "PIN hatalı. Tekrar deneyin."],
    [
      "PIN_THROTTLED",
      "Çok fazla hatalı deneme yapıldı — bir süre bekleyip tekrar deneyin.",
    ],
    ["DAY_CLOSED", DAY],
    ["LOGIN_REQUIRED", "Bu işlem için önce kasiyer girişi yapmanız gerekiyor."],
    [
      "BUSINESS_CONFLICT",
      "Bu işletmenin numarası başka bir cihazla ÇAKIŞIYOR — satış YAPILAMAZ. Üstteki uyarıdan “Çöz” düğmesine basın ya da teknik destek çağırın.",
    ],
  ])("code %s has its fixed text", (code, text) => {
    expect(friendlyError(`POS_ERR:${code}:ayrıntı`)).toBe(text);
  });

  it.each([
    "MANAGER_APPROVAL_REQUIRED",
    "COMP_LIMIT_EXCEEDED",
    "DISCOUNT_LIMIT_EXCEEDED",
    "CREDIT_LIMIT_EXCEEDED",
    "RESTORE_BLOCKED",
    "EXPENSE_LINKED",
    "CLOCK_SKEW_TOO_LARGE",
  ])("code %s shows its own message", (code) => {
    expect(
      friendlyError(`POS_ERR:${code}:bu işlem için yönetici onayı gerekli`),
    ).toBe("bu işlem için yönetici onayı gerekli");
  });

  it("reads the message after a '|'", () => {
    expect(
      friendlyError("POS_ERR:EXPENSE_LINKED|bu hareket bir gidere bağlı"),
    ).toBe("bu hareket bir gidere bağlı");
  });

  it.each([
    [
      "group 1",
      "Sipariş kaydedildi ancak yazıcı hatası: x",
      "Kayıt alındı ancak fiş basılamadı.",
    ],
    [
      "group 1, a table order naming its reference",
      "Siparis kaydedildi (POS-0007) ancak yazici hatasi: yazici baglanamadi 10.0.0.5:9100",
      "Kayıt alındı ancak fiş basılamadı.",
    ],
    [
      "group 1 before group 2",
      "Adisyon kapatıldı ancak yazıcı hatası: yazıcı bağlanamadı 10.0.0.5:9100",
      "Kayıt alındı",
    ],
    ["group 2", "yazıcı bağlanamadı 192.168.1.50:9100", PRINTER],
    ["group 2, usb", "USB yazıcı açılamadı", PRINTER],
    [
      "group 3",
      "senkron yetki hatası (401)",
      "Cihaz yetkisi geçersiz görünüyor.",
    ],
    [
      "group 3, http",
      "HTTP 401 Unauthorized",
      "Cihaz yetkisi geçersiz görünüyor.",
    ],
    ["group 4", "İşletme askıda", "İşletmeniz askıya alınmıştır."],
    [
      "group 4, forbidden",
      "sunucu cevabı (403)",
      "İşletmeniz askıya alınmıştır.",
    ],
    ["group 5", "device/poll çağrılamadı: timed out", "Sunucuya ulaşılamadı."],
    ["group 5, refused", "connection refused", "Sunucuya ulaşılamadı."],
    [
      "group 5, the transfer library's own text",
      "kds: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
      "Sunucuya ulaşılamadı.",
    ],
    ["group 6", "açık gün yok", DAY],
    ["group 6, other form", "Gün açık değil", DAY],
    [
      "group 7",
      "aktif cihaz-giriş oturumu yok",
      "Bağlantı denemesi zaman aşımına uğradı.",
    ],
    [
      "group 7, attempts",
      "çok fazla deneme, sonra tekrar",
      "Bağlantı denemesi zaman aşımına uğradı.",
    ],
    ["group 8", "sunucu adresi boş", "Sunucuya bağlanılamadı."],
    ["group 9", "database is locked", "Yerel veritabanı hatası oluştu."],
    [
      "group 10",
      "config okunamadı: izin yok",
      "Yapılandırma dosyası okunamadı.",
    ],
  ])("%s", (_name, text, starts) => {
    expect(friendlyError(text).startsWith(starts)).toBe(true);
  });

  it("gives group 5 for 'çağrılamadı' before group 8 for device/authorize", () => {
    expect(friendlyError("device/authorize çağrılamadı: dns error")).toMatch(
      /^Sunucuya ulaşılamadı\./,
    );
  });

  it.each([
    ["a short plain message", "masa dolu", "masa dolu"],
    ["a message with blanks around it", "  masa dolu  ", "masa dolu"],
    ["an empty text", "   ", UNEXPECTED],
    ["an empty object message", { message: "" }, UNEXPECTED],
    [
      "a 30-character text with null",
      "değer null geldi, tekrar dene",
      `${UNEXPECTED} (değer null geldi, tekrar dene)`,
    ],
    [
      "a text with ::",
      "core::pos::x failed",
      `${UNEXPECTED} (core::pos::x failed)`,
    ],
    [
      "a raw bridge failure",
      "ipc: Failed to fetch",
      `${UNEXPECTED} (ipc: Failed to fetch)`,
    ],
    ["a raw http status", "ipc: HTTP 500", `${UNEXPECTED} (ipc: HTTP 500)`],
    [
      "the program's unknown-command answer",
      "Komut bulunamadı: pos_x",
      `${UNEXPECTED} (Komut bulunamadı: pos_x)`,
    ],
  ])("%s", (_name, err, text) => {
    expect(friendlyError(err)).toBe(text);
  });

  it("cuts a long text at 140 characters", () => {
    const exactly = "a".repeat(140);
    expect(friendlyError(exactly)).toBe(exactly);
    const long = "b".repeat(141);
    expect(friendlyError(long)).toBe(`${UNEXPECTED} (${"b".repeat(140)}…)`);
  });

  it("passes a guard refusal through unchanged", () => {
    expect(
      friendlyError("Ekran kilitli. Devam etmek için PIN ile giriş yapın."),
    ).toBe("Ekran kilitli. Devam etmek için PIN ile giriş yapın.");
    expect(
      friendlyError("İşletme askıya alınmıştır. Tüm işlemler durdurulmuştur."),
    ).toBe("İşletme askıya alınmıştır. Tüm işlemler durdurulmuştur.");
  });
});

describe("classifiers", () => {
  const cases: [string, string, Record<string, boolean>][] = [
    [
      "a credit-limit code",
      "POS_ERR:CREDIT_LIMIT_EXCEEDED:cari kredi limiti aşılıyor — yönetici PIN'i gerekli",
      { needsApproval: true, isCreditLimit: true, isVarianceApproval: false },
    ],
    [
      "the account credit code",
      "POS_ERR:ACCOUNT_CREDIT_LIMIT:x",
      { needsApproval: true, isCreditLimit: true },
    ],
    [
      "an uncoded approval text",
      "İndirim için yönetici onayı gerekli",
      { needsApproval: true, isVarianceApproval: true, isCreditLimit: false },
    ],
    [
      "a wrong PIN",
      "POS_ERR:WRONG_PIN:PIN hatalı",
      { needsApproval: false, isVarianceApproval: false },
    ],
    [
      "a code decides alone, whatever its text",
      "POS_ERR:WRONG_PIN:yönetici onayı gerekli",
      { needsApproval: false, isVarianceApproval: false },
    ],
    [
      "manager approval",
      "POS_ERR:MANAGER_APPROVAL_REQUIRED:bu işlem için yönetici onayı gerekli",
      { needsApproval: true, isVarianceApproval: true, isCreditLimit: false },
    ],
    [
      "comp limit",
      "POS_ERR:COMP_LIMIT_EXCEEDED:x",
      { needsApproval: true, isVarianceApproval: false },
    ],
    [
      "discount limit",
      "POS_ERR:DISCOUNT_LIMIT_EXCEEDED:x",
      { needsApproval: true },
    ],
    [
      "an uncoded variance",
      "Kasa farkı için gerekçe yazın",
      { isVarianceApproval: true, needsApproval: false },
    ],
    [
      "a blocked restore",
      "POS_ERR:RESTORE_BLOCKED:geri yükleme reddedildi: açık gün",
      { isRestoreBlocked: true },
    ],
    [
      "an uncoded blocked restore",
      "Geri yükleme reddedildi",
      { isRestoreBlocked: true },
    ],
    [
      "open tables",
      "POS_ERR:OPEN_TABLE_SESSIONS:2 masa açık",
      { isOpenTableSessions: true },
    ],
    [
      "uncoded open tables",
      "2 açık masa adisyonu var",
      { isOpenTableSessions: true },
    ],
    [
      "print failed, saved",
      "POS_ERR:PRINT_FAILED_ORDER_SAVED:x",
      { isPrintFailedSaved: true },
    ],
    [
      "uncoded saved",
      "Sipariş kaydedildi ancak yazıcı hatası",
      { isPrintFailedSaved: true },
    ],
    [
      "nothing special",
      "masa dolu",
      {
        needsApproval: false,
        isCreditLimit: false,
        isVarianceApproval: false,
        isRestoreBlocked: false,
        isOpenTableSessions: false,
        isPrintFailedSaved: false,
      },
    ],
  ];
  const fns: Record<string, (e: unknown) => boolean> = {
    needsApproval,
    isCreditLimit,
    isVarianceApproval,
    isRestoreBlocked,
    isOpenTableSessions,
    isPrintFailedSaved,
  };
  it.each(cases)("%s", (_name, text, expected) => {
    for (const [fn, answer] of Object.entries(expected))
      expect(fns[fn](text), fn).toBe(answer);
  });
});
