// From any failure to the operator's sentence, and the tests by which screens recognise particular failures.

export interface PosError {
  code: string;
  message: string;
}

/** The text of a failure: a text as it is, an object by its `message`, anything else by plain conversion. */
export function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (
    err &&
    typeof err === "object" &&
    typeof (err as { message?: unknown }).message === "string"
  ) {
    return (err as { message: string }).message;
  }
  return String(err);
}

/** Lower case with Turkish rules, then without Turkish letters, so needles can be written in plain ASCII. */
export function foldTr(text: string): string {
  return text
    .toLocaleLowerCase("tr-TR")
    .replace(/i\u0307/g, "i")
    .replace(/ı/g, "i")
    .replace(/ö/g, "o")
    .replace(/ü/g, "u")
    .replace(/ş/g, "s")
    .replace(/ç/g, "c")
    .replace(/ğ/g, "g");
}

const posErrorPattern = /^POS_ERR:([A-Z0-9_]+)[:|]([\s\S]*)$/;

/** "POS_ERR:<CODE>:<message>" (or with "|" after the code) as {code, message}; anything else gives null. */
export function parsePosError(err: unknown): PosError | null {
  const m = posErrorPattern.exec(errorText(err).trim());
  return m ? { code: m[1], message: m[2].trim() } : null;
}

const UNREACHABLE_PRINTER =
  "Yazıcıya ulaşılamıyor. Kablo/güç ve IP adresini kontrol edin; Ayarlar → Yazıcı bölümünden bağlantı testi yapabilirsiniz.";
const DAY_NOT_OPEN = "Gün açık değil. Önce Gün ekranından günü açın.";
const UNEXPECTED = "Beklenmeyen bir hata oluştu.";

const textByCode: Record<string, string> = {
  PRINT_FAILED_ORDER_SAVED:
    "Sipariş kaydedildi ancak fiş basılamadı. Siparişi TEKRAR GÖNDERMEYİN (çift kayıt olur) — yazıcı bağlantısını kontrol edin, fişi Sıra ekranından yeniden yazdırın.",
  PRINTER_UNREACHABLE: UNREACHABLE_PRINTER,
  WRONG_PIN: "PIN hatalı. Tekrar deneyin.",
  PIN_THROTTLED:
    "Çok fazla hatalı deneme yapıldı — bir süre bekleyip tekrar deneyin.",
  DAY_CLOSED: DAY_NOT_OPEN,
  LOGIN_REQUIRED: "Bu işlem için önce kasiyer girişi yapmanız gerekiyor.",
  BUSINESS_CONFLICT:
    "Bu işletmenin numarası başka bir cihazla ÇAKIŞIYOR — satış YAPILAMAZ. Üstteki uyarıdan “Çöz” düğmesine basın ya da teknik destek çağırın.",
};

// Tried in this order: a saved record whose slip failed must win over the printer failure it also mentions.
const needleGroups: ReadonlyArray<readonly [readonly string[], string]> = [
  [
    [
      "kaydedildi ancak yazici hatasi",
      "kapatildi ancak yazici hatasi",
      "guncellendi ancak yazici hatasi",
      "kayit edildi ancak yazici hatasi",
    ],
    "Kayıt alındı ancak fiş basılamadı. Kaydı TEKRARLAMAYIN — yazıcı bağlantısını kontrol edip fişi ilgili ekrandan yeniden yazdırın.",
  ],
  [
    [
      "yazici baglanamadi",
      "yazici baglanti timeout",
      "yazici yazma hatasi",
      "yazici yazma timeout",
      "usb yazici acilamadi",
      "usb interface claim",
      "bulk out endpoint",
      "usb yazma hatasi",
      "network yazici icin",
      "bilinmeyen yazici tipi",
    ],
    UNREACHABLE_PRINTER,
  ],
  [
    ["senkron yetki hatasi", "(401)", "http 401", "unauthorized"],
    "Cihaz yetkisi geçersiz görünüyor. Cihazı «Tavolin Vodadez'a Bağlan» ile yeniden bağlayın (Ayarlar → Bağlantı).",
  ],
  [
    ["isletme askida", "suspended", "(403)", "http 403", "forbidden"],
    "İşletmeniz askıya alınmıştır. POS cihazı sunucuya bağlanamaz. İşletme sahibinizle veya destek ekibimizle iletişime geçin.",
  ],
  [
    [
      "senkron baglanti hatasi",
      "cagrilamadi",
      "connection refused",
      "timed out",
      "dns error",
      "error sending request",
      "network unreachable",
      "couldn't connect",
      "failed to connect",
    ],
    "Sunucuya ulaşılamadı. İnternet bağlantınızı kontrol edin — kayıtlar cihazda güvende, bağlantı gelince otomatik gönderilir.",
  ],
  [["acik gun yok", "gun acik degil"], DAY_NOT_OPEN],
  [
    ["aktif cihaz-giris oturumu yok", "cok fazla deneme"],
    "Bağlantı denemesi zaman aşımına uğradı. Baştan başlayıp yeni kod oluşturun.",
  ],
  [
    ["device/authorize", "device/token", "sunucu adresi bos"],
    "Sunucuya bağlanılamadı. Sunucu adresini ve internet bağlantınızı kontrol edip tekrar deneyin.",
  ],
  [
    [
      "pos db acilamadi",
      "pos schema kurulamadi",
      "sqlite",
      "database is locked",
    ],
    "Yerel veritabanı hatası oluştu. Uygulamayı yeniden başlatın; sorun sürerse Ayarlar → Yedekleme'den yedek alın.",
  ],
  [
    [
      "config okunamadi",
      "config yazilamadi",
      "config json parse",
      "kaynak config",
    ],
    "Yapılandırma dosyası okunamadı. Dosyanın geçerli bir config.json olduğundan emin olun.",
  ],
];

// Texts carrying these are for a developer, not an operator. The later ones are how the program's HTTP server and
// client libraries and this bridge to it name themselves in their raw failures.
const technicalMarkers = [
  "error(",
  "os error",
  "panicked",
  "backtrace",
  "::",
  "http ",
  "invoke",
  "null",
  "undefined",
  "stack",
  "httplib",
  "curl",
  "ipc:",
  // The program's answer to a command name it does not know: a build mismatch, not the operator's doing.
  "komut bulunamadi:",
];

const DETAIL_LIMIT = 140;

/** The operator's sentence for any failure. */
export function friendlyError(err: unknown): string {
  const coded = parsePosError(err);
  if (coded) return textByCode[coded.code] ?? coded.message;

  const text = errorText(err).trim();
  if (text === "") return UNEXPECTED;
  // A table order's failure names its reference between the two halves: "kaydedildi (POS-0007) ancak …".
  const folded = foldTr(text).replace(
    /kaydedildi \([^)]*\) ancak/g,
    "kaydedildi ancak",
  );
  for (const [needles, answer] of needleGroups) {
    if (needles.some((n) => folded.includes(n))) return answer;
  }
  const chars = Array.from(text);
  const technical = technicalMarkers.some((m) => folded.includes(m));
  if (!technical && chars.length <= DETAIL_LIMIT) return text;
  const detail =
    chars.length <= DETAIL_LIMIT
      ? text
      : chars.slice(0, DETAIL_LIMIT).join("") + "…";
  return `${UNEXPECTED} (${detail})`;
}

function classifier(codes: readonly string[], needles: readonly string[]) {
  return (err: unknown): boolean => {
    const coded = parsePosError(err);
    if (coded) return codes.includes(coded.code);
    const folded = foldTr(errorText(err));
    return needles.some((n) => folded.includes(n));
  };
}

/** The failure asks for a manager's PIN: repeat the call with `approverPin`. */
export const needsApproval = classifier(
  [
    "MANAGER_APPROVAL_REQUIRED",
    "COMP_LIMIT_EXCEEDED",
    "DISCOUNT_LIMIT_EXCEEDED",
    "ACCOUNT_CREDIT_LIMIT",
    "CREDIT_LIMIT_EXCEEDED",
  ],
  ["yonetici onayi gerekli", "yonetici pin", "kredi limiti"],
);
export const isCreditLimit = classifier(
  ["ACCOUNT_CREDIT_LIMIT", "CREDIT_LIMIT_EXCEEDED"],
  ["kredi limiti"],
);
export const isVarianceApproval = classifier(
  ["MANAGER_APPROVAL_REQUIRED"],
  ["kasa farki", "yonetici onayi", "gerekce"],
);
export const isRestoreBlocked = classifier(
  ["RESTORE_BLOCKED"],
  ["geri yukleme reddedildi"],
);
export const isOpenTableSessions = classifier(
  ["OPEN_TABLE_SESSIONS"],
  ["acik masa adisyonu"],
);
export const isPrintFailedSaved = classifier(
  ["PRINT_FAILED_ORDER_SAVED"],
  ["kaydedildi"],
);
