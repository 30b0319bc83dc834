// Value → label tables of the screens.

export const voidReasons: Record<string, string> = {
  yanlis_giris: "Yanlış giriş",
  musteri_vazgecti: "Müşteri vazgeçti",
  stok_yok: "Ürün tükendi",
  hazirlandi_zayi: "Hazırlandı, zayi oldu",
  diger: "Diğer",
};

export const complimentaryReasons: Record<string, string> = {
  musteri_sikayeti: "Müşteri şikâyeti",
  bekleme_gecikme: "Bekleme / gecikme",
  yanlis_urun: "Yanlış ürün çıktı",
  sadakat_jesti: "Sadakat jesti",
  tanitim_deneme: "Tanıtım / deneme",
  diger: "Diğer",
};

export const cashOutKinds: Record<string, string> = {
  tedarikci_odeme: "Tedarikçi ödemesi",
  personel_avans: "Personel avansı",
  gider_fatura: "Gider / fatura",
  kasa_transfer: "Bankaya / kasaya transfer",
  bahsis_odeme: "Bahşiş ödemesi (personele elden)",
  diger: "Diğer",
};

export const cashInKinds: Record<string, string> = {
  kasa_takviye: "Kasa takviyesi (bozuk para)",
  iade_gelir: "Dışarıdan gelen nakit",
  diger: "Diğer",
};

export const systemCashMovements: Record<string, string> = {
  cross_day_refund: "Geçmiş gün iadesi (nakit)",
  tip_distribution: "Bahşiş dağıtımı (kasadan)",
};

export const stockAdjustReasons: Record<string, string> = {
  count_adjustment: "Sayım farkı",
  waste: "Fire / zayi",
  loss: "Kayıp",
  breakage: "Kırılma",
};

/** In the order the screens offer them. */
export const mealCardProviders: ReadonlyArray<readonly [string, string]> = [
  ["multinet", "Multinet"],
  ["pluxee", "Sodexo/Pluxee"],
  ["edenred", "Edenred/Ticket"],
  ["setcard", "Setcard"],
  ["metropol", "Metropol"],
  ["paye", "Paye"],
];

export function mealCardProviderLabel(
  provider: string | null | undefined,
): string {
  return mealCardProviders.find(([v]) => v === provider)?.[1] ?? "Yemek Kartı";
}

/**
 * The one table of payment-method names, by the codes of both the sale ("nakit", "kart") and the bill ("cash",
 * "card"). Where a screen has little room or names the method in a word, it uses the short name.
 */
const METHOD_NAMES: Record<string, { name: string; short?: string }> = {
  nakit: { name: "Nakit" },
  cash: { name: "Nakit" },
  kart: { name: "Kart" },
  card: { name: "Kart" },
  transfer: { name: "Havale/QR" },
  meal_card: { name: "Yemek Kartı", short: "YK" },
  account: { name: "Cari (Veresiye)", short: "Cari" },
  parcali: { name: "Parçalı" },
  online: { name: "Online" },
  bilinmiyor: { name: "Belirsiz" },
};

/** A method's name; `short` lists the codes shown by their short name. An unknown code is shown as it is. */
export function methodName(
  method: string,
  short: readonly string[] = [],
): string {
  const m = METHOD_NAMES[method];
  if (!m) return method;
  return short.includes(method) ? (m.short ?? m.name) : m.name;
}

/** The choices of a method picker, in the order given. */
export function methodChoices<M extends string>(
  methods: readonly M[],
  short: readonly M[] = [],
): ReadonlyArray<readonly [M, string]> {
  return methods.map((m) => [m, methodName(m, short)] as const);
}

/** A sale's method as lists show it: the four known codes by name, anything else "Nakit". */
export function paymentMethodLabel(method: string | null | undefined): string {
  return method === "kart" ||
    method === "parcali" ||
    method === "meal_card" ||
    method === "account"
    ? methodName(method)
    : "Nakit";
}

export const queueStatuses: Record<string, string> = {
  beklemede: "Beklemede",
  hazir: "Hazır",
  teslim: "Teslim",
};

export const tableStatuses: Record<string, string> = {
  available: "Boş",
  occupied: "Dolu",
  paying: "Ödeniyor",
  closed: "Kapalı",
};

export function roleLabel(role: string | null | undefined): string {
  return role === "yonetici" ? "Yönetici" : "Kasiyer";
}

export const agentStates: Record<string, string> = {
  stopped: "Durdu",
  starting: "Başlatılıyor",
  running: "Çalışıyor",
  paused: "Duraklatıldı",
  error: "Hata",
};

export type Station = "kitchen" | "bar" | "dessert";

/** The preparation stations, in the order the screens offer them. */
export const STATIONS: ReadonlyArray<readonly [Station, string]> = [
  ["kitchen", "Mutfak"],
  ["bar", "Bar"],
  ["dessert", "Tatlı"],
];

/** A station's name; one the table does not know is shown as it is. */
export function stationName(station: string): string {
  return STATIONS.find(([s]) => s === station)?.[1] ?? station;
}

/** A device's printer target as the rail and the wizard name the device by it. */
export function deviceTargetLabel(target: string): string {
  if (target === "cashier") return "Kasa / Tezgah";
  return target === "kitchen" ? stationName(target) : target;
}

const printKinds: Record<string, string> = {
  order_ticket: "Mutfak fişi",
  bill: "Hesap",
  bill_preview: "Hesap önizleme",
  customer_slip: "Müşteri fişi",
  counter_slip: "Tezgah fişi",
  end_of_day: "Gün sonu raporu",
  shift_x: "Vardiya raporu",
  test: "Test fişi",
};

/** A printed document's kind in words; one this version does not know is a print job, never the kind itself. */
export function printKindLabel(kind: string): string {
  return printKinds[kind] ?? "Yazdırma işi";
}

/** A printer target in words: the stations by name, the cashier's as the rail says it. */
export function printTargetLabel(target: string): string {
  return target === "cashier" ? "Kasa / Tezgah" : stationName(target);
}
