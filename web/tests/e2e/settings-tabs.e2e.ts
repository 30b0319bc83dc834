import type { Page, Route } from "@playwright/test";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test, expect, call, type Program } from "./fixtures";
import { fakePrinter, keep, smallControls } from "./helpers";

// One paired device of its own. The steps build on each other: the first makes the manager who stays logged in,
// the last disconnects the device.
test.use({ paired: true, own: "settings-tabs" });
// A failed step would start a fresh program for the next one; skip the rest instead.
test.describe.configure({ mode: "serial" });

const MANAGER_PIN = "2468";

async function openTab(page: Page, program: Program, tab: string) {
  await page.goto(`${program.origin}/pos/ayarlar`);
  await expect(
    page.getByRole("heading", { name: "POS Ayarları" }),
  ).toBeVisible();
  await page.getByRole("tab", { name: tab, exact: true }).click();
  await expect(
    page.getByRole("heading", { level: 2, name: tab }),
  ).toBeVisible();
}

/** Types a PIN on the masked keypad titled `title` and confirms it. */
async function typePin(page: Page, title: string, pin: string) {
  const pad = page.getByRole("dialog", { name: title });
  await expect(pad).toBeVisible();
  for (const d of pin)
    await pad.getByRole("button", { name: d, exact: true }).click();
  await expect(pad.getByLabel(`Girilen hane sayısı: ${pin.length}`)).toHaveText(
    "•".repeat(pin.length),
  );
  await pad.getByRole("button", { name: "Kaydet" }).click();
}

const toast = (page: Page, text: string | RegExp) =>
  expect(page.getByText(text).first()).toBeVisible();

type StaffRow = {
  id: number;
  name: string;
  role: string;
  is_active: boolean;
  can_void: boolean | null;
  comp_limit_cents: number | null;
  discount_max_pct: number | null;
};
const staffList = (page: Page) =>
  call<StaffRow[]>(page, "pos_staff_list", { includeInactive: true });

test("the first cashier is created as a manager whatever the list shows; the lock screen then asks for a PIN", async ({
  page,
  program,
}) => {
  await page.goto(program.address);
  await openTab(page, program, "Kasiyerler");
  await expect(page.getByText("Henüz kasiyer yok")).toBeVisible();
  await expect(
    page.getByText("PIN modu kapalı — cihaz kilitlenmez."),
  ).toBeVisible();
  const role = page.getByLabel("Rol");
  await expect(role).toBeDisabled();
  await expect(role).toHaveAttribute(
    "title",
    "İlk kasiyer daima yönetici olur — değiştirilemez",
  );
  await expect(
    page.getByText(
      "İlk kasiyer daima yönetici olur (yönetim kilitlenmesin diye).",
    ),
  ).toBeVisible();

  // A weak PIN and a missing name are refused before anything is sent.
  await page.getByRole("button", { name: "PIN Belirle & Ekle" }).click();
  await typePin(page, "Kasiyer PIN (4 hane)", "1234");
  await toast(
    page,
    "Bu PIN çok kolay tahmin edilir (ör. 0000, 1111, 1234). Farklı bir PIN seçin.",
  );
  await page.getByRole("button", { name: "PIN Belirle & Ekle" }).click();
  await typePin(page, "Kasiyer PIN (4 hane)", MANAGER_PIN);
  await toast(page, "Kasiyer adı gerekli");
  expect(await staffList(page)).toEqual([]);

  await page.getByLabel("Ad", { exact: true }).fill("  Deniz  ");
  const sent = page.waitForRequest("**/ipc/invoke/pos_staff_create");
  await page.getByRole("button", { name: "PIN Belirle & Ekle" }).click();
  await typePin(page, "Kasiyer PIN (4 hane)", MANAGER_PIN);
  expect((await sent).postDataJSON()).toEqual({
    name: "Deniz",
    pin: MANAGER_PIN,
    role: "yonetici",
  });
  await toast(page, "Kasiyer eklendi");
  await expect(page.getByText("Deniz — PIN'inizi girin")).toBeVisible();
  for (const d of MANAGER_PIN) await page.keyboard.press(d);
  await expect(page.locator(".lock")).toHaveCount(0);

  const [deniz] = await staffList(page);
  expect([deniz.name, deniz.role]).toEqual(["Deniz", "yonetici"]);
  const row = page.getByTestId("staff-row").filter({ hasText: "Deniz" });
  await expect(row.getByText("Yönetici")).toBeVisible();
  await expect(row.getByText("Yetkiler:")).toHaveCount(0);
});

test("a second cashier gets permissions and limits and is deactivated in two taps", async ({
  page,
  program,
}) => {
  await page.goto(program.address);
  await openTab(page, program, "Kasiyerler");
  await expect(page.getByLabel("Rol")).toBeEnabled();
  await page.getByLabel("Ad", { exact: true }).fill("Mert");
  await page.getByLabel("Rol").selectOption("kasiyer");
  await page.getByRole("button", { name: "PIN Belirle & Ekle" }).click();
  await typePin(page, "Kasiyer PIN (4 hane)", "0190");
  await toast(page, "Kasiyer eklendi");

  const row = page.getByTestId("staff-row").filter({ hasText: "Mert" });
  await expect(row.getByText("Kasiyer", { exact: true })).toBeVisible();
  await row.getByLabel("İade/İptal").selectOption({ label: "İzinli" });
  await expect
    .poll(async () => (await staffList(page)).find((s) => s.name === "Mert"))
    .toMatchObject({ can_void: true });
  await expect(row.getByLabel("İade/İptal")).toHaveValue("true");

  const comp = row.getByLabel("İkram (₺)");
  const discount = row.getByLabel("İndirim (%)");
  await comp.fill("0");
  await row.getByRole("button", { name: "Kaydet" }).click();
  await toast(
    page,
    "İkram limiti geçerli bir pozitif tutar olmalı (sınırsız için boş bırakın)",
  );
  await comp.fill("25.5");
  await discount.fill("101");
  await row.getByRole("button", { name: "Kaydet" }).click();
  await toast(page, "İndirim yüzdesi 0-100 arasında olmalı");
  await discount.fill("15");
  await row.getByRole("button", { name: "Kaydet" }).click();
  await toast(page, "Limitler güncellendi");
  await expect
    .poll(async () => (await staffList(page)).find((s) => s.name === "Mert"))
    .toMatchObject({ comp_limit_cents: 2550, discount_max_pct: 15 });

  // Emptied again: no limit.
  await comp.fill("");
  await discount.fill("");
  await row.getByRole("button", { name: "Kaydet" }).click();
  await expect
    .poll(async () => (await staffList(page)).find((s) => s.name === "Mert"))
    .toMatchObject({ comp_limit_cents: null, discount_max_pct: null });

  await row.getByRole("button", { name: "Pasifleştir" }).click();
  const confirm = row.getByRole("button", { name: "Onayla" });
  await expect(confirm).toHaveAttribute(
    "title",
    "Onaylamak için tekrar dokunun",
  );
  expect(
    (await staffList(page)).find((s) => s.name === "Mert")!.is_active,
  ).toBe(true);
  await confirm.click();
  await toast(page, "Kasiyer pasifleştirildi");
  await expect(row.getByText("Pasif", { exact: true })).toBeVisible();
  await expect(row.getByRole("button", { name: "Aktifleştir" })).toBeVisible();
  expect(
    (await staffList(page)).find((s) => s.name === "Mert")!.is_active,
  ).toBe(false);
});

test("the audit tab lists a PIN reset", async ({ page, program }) => {
  await page.goto(program.address);
  await openTab(page, program, "Kasiyerler");
  const row = page.getByTestId("staff-row").filter({ hasText: "Mert" });
  await row.getByRole("button", { name: "PIN Sıfırla" }).click();
  await typePin(page, "Mert — Yeni PIN", "9876");
  await toast(
    page,
    "Bu PIN çok kolay tahmin edilir (ör. 0000, 1111, 1234). Farklı bir PIN seçin.",
  );
  await row.getByRole("button", { name: "PIN Sıfırla" }).click();
  await typePin(page, "Mert — Yeni PIN", "4071");
  await toast(page, "PIN sıfırlandı");

  await page.getByRole("tab", { name: "Denetim Günlüğü" }).click();
  await expect(
    page.getByText(
      "Hassas işlemler (iade, kayba yazma, ödeme düzeltme, yönetici onayı) burada iz bırakır.",
    ),
  ).toBeVisible();
  const entry = page.getByTestId("audit-row").first();
  await expect(entry).toContainText("PIN sıfırlandı · Mert");
  await expect(entry).toContainText("Deniz");
  await expect(page.getByTestId("audit-row")).toHaveCount(1);
  await page.getByRole("button", { name: "Yenile" }).click();
  await expect(page.getByTestId("audit-row")).toHaveCount(1);
});

test("a business with a three-character code cannot be added and business 1 offers no Aktif", async ({
  page,
  program,
}) => {
  await page.goto(program.address);
  await openTab(page, program, "İşletmeler");
  await page.getByRole("button", { name: "İşletme Ekle" }).click();
  const form = page.getByRole("form", { name: "Yeni işletme" });
  const add = form.getByRole("button", { name: "Ekle" });
  await expect(
    form.getByText("Eklemek için ad ve kısa kod girin."),
  ).toBeVisible();
  await expect(add).toBeDisabled();
  await form.getByLabel("Ad", { exact: true }).fill("Kahveci");
  await expect(
    form.getByText(
      "Eklemek için 1-2 karakterlik bir kısa kod girin (A / B gibi).",
    ),
  ).toBeVisible();
  await form.getByLabel("Kısa Kod").pressSequentially("kbx");
  await expect(form.getByLabel("Kısa Kod")).toHaveValue("KB");
  // A pasted third character is held back by the form's own check as well.
  await form.getByLabel("Kısa Kod").evaluate((el: HTMLInputElement) => {
    el.removeAttribute("maxlength");
    el.value = "KBX";
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await expect(add).toBeDisabled();
  await expect(
    form.getByText(
      "Eklemek için 1-2 karakterlik bir kısa kod girin (A / B gibi).",
    ),
  ).toBeVisible();
  await form.getByLabel("Kısa Kod").fill("KB");
  await form.getByRole("button", { name: "Renk #2B5F87" }).click();
  await add.click();
  await toast(page, "İşletme eklendi.");
  const list = await call<{ id: number; short_code: string; color: string }[]>(
    page,
    "pos_business_list",
    { includeInactive: true },
  );
  expect(list.map((b) => b.short_code)).not.toContain("KBX");
  expect(list.find((b) => b.short_code === "KB")?.color).toBe("#2B5F87");

  // Business 1 is the default one: its form has no "Aktif".
  await page.getByTestId("business-1").getByRole("button").click();
  const editForm = page.getByRole("form", { name: "İşletmeyi düzenle" });
  await expect(
    editForm.getByText(
      "Varsayılan işletme pasifleştirilemez — geçmiş kayıtların dayanağıdır.",
    ),
  ).toBeVisible();
  await expect(editForm.getByLabel("Aktif")).toHaveCount(0);
  await editForm.getByRole("button", { name: "Vazgeç" }).click();

  // The new one can be switched off.
  const kb = list.find((b) => b.short_code === "KB")!;
  await page.getByTestId(`business-${kb.id}`).getByRole("button").click();
  await editForm.getByLabel("Aktif").uncheck();
  await editForm.getByRole("button", { name: "Kaydet" }).click();
  await toast(page, "İşletme güncellendi.");
  await expect(
    page.getByTestId(`business-${kb.id}`).getByText("Pasif"),
  ).toBeVisible();
});

test("a printer added in the tab and saved reaches a fake printer with Test Fişi Bas", async ({
  page,
  program,
}) => {
  const printer = await fakePrinter();
  try {
    await page.goto(program.address);
    await openTab(page, program, "Yazıcı");
    await page.getByRole("button", { name: "Yazıcı Ekle" }).click();
    await page.getByLabel("Etiket (opsiyonel)").fill("Tezgah Yazıcısı");
    await page.getByLabel("IP / Host").fill("127.0.0.1");
    await page.getByLabel("Port").fill(String(printer.port()));
    await page.getByRole("button", { name: "Ekle", exact: true }).click();
    const row = page.getByTestId("printer-row").filter({
      hasText: "Tezgah Yazıcısı",
    });
    await expect(row.getByText("Test için önce Kaydet'e basın.")).toBeVisible();
    await expect(
      row.getByRole("button", { name: "Test Fişi Bas" }),
    ).toBeDisabled();
    await page.getByLabel("Kolon Genişliği").fill("24");
    await page.getByRole("button", { name: "Kaydet", exact: true }).click();
    await toast(
      page,
      "Bağlantı/yazıcı ayarları kaydedildi, agent yeniden başlatıldı",
    );
    const stored = await call<{ width: number; printers: unknown[] }>(
      page,
      "get_config",
    );
    expect(stored.width).toBe(32);
    expect(stored.printers).toContainEqual(
      expect.objectContaining({ label: "Tezgah Yazıcısı", target: "kitchen" }),
    );
    await expect(page.getByLabel("Kolon Genişliği")).toHaveValue("32");

    await row.getByRole("button", { name: "Test Fişi Bas" }).click();
    await toast(page, "Test fişi gönderildi");
    await expect.poll(() => printer.text().length).toBeGreaterThan(0);
  } finally {
    await printer.close();
  }
});

test("with get_config answering an error the printer tab refuses to save and config.json is unchanged", async ({
  page,
  program,
  health,
}) => {
  const file = join(program.dataDir, "config.json");
  const before = readFileSync(file, "utf8");
  await page.route("**/ipc/invoke/get_config", (route: Route) =>
    route.fulfill({
      status: 200,
      contentType: "application/json",
      body: JSON.stringify({ err: "yapılandırma dosyası kilitli" }),
    }),
  );
  health.allow(/yapılandırma dosyası kilitli/);
  const saves: string[] = [];
  page.on("request", (r) => {
    if (r.url().endsWith("/ipc/invoke/save_config")) saves.push(r.url());
  });
  await page.goto(program.address);
  await openTab(page, program, "Yazıcı");
  await toast(page, "Yapılandırma okunamadı: yapılandırma dosyası kilitli");
  await expect(page.getByText("Henüz yazıcı eklenmemiş.")).toBeVisible();
  await page.getByRole("button", { name: "Kaydet", exact: true }).click();
  await toast(
    page,
    "Yapılandırma hâlâ okunamadı — kaydetme iptal edildi (varsayılanlarla üzerine yazılmasın): yapılandırma dosyası kilitli",
  );
  expect(saves).toEqual([]);
  expect(readFileSync(file, "utf8")).toBe(before);
});

test("Sipariş Geldiğinde Otomatik Yazdır pauses and resumes the agent", async ({
  page,
  program,
}) => {
  await page.goto(program.address);
  await openTab(page, program, "Bağlantı");
  await expect(page.getByTestId("sync-card")).toContainText("Son senkron:");
  await expect(page.getByTestId("sync-card")).toContainText(/ÇEVRİM(İÇİ|DIŞI)/);
  // The stand-in device is paired as a cashier device: automatic tickets do not come here.
  await expect(
    page.getByText(/^Bu cihaz "cashier" hedefiyle bağlı — /),
  ).toBeVisible();
  const agentSwitch = page.getByRole("switch", {
    name: "Sipariş Geldiğinde Otomatik Yazdır",
  });
  await expect(agentSwitch).toBeEnabled();
  await expect(agentSwitch).toHaveAttribute("aria-checked", "true");
  await agentSwitch.click();
  await toast(page, "Otomatik sipariş yazdırma kapatıldı");
  await expect(agentSwitch).toHaveAttribute("aria-checked", "false");
  await expect(page.getByText("Durum: Duraklatıldı")).toBeVisible();
  const state = async () =>
    (await call<{ state: { state: string } }>(page, "get_status")).state.state;
  expect(await state()).toBe("paused");
  await agentSwitch.click();
  await toast(page, "Otomatik sipariş yazdırma açıldı");
  await expect(agentSwitch).toHaveAttribute("aria-checked", "true");
  await expect.poll(state).not.toBe("paused");
});

test("the advanced tab shows the status, the recent jobs and the recent logs", async ({
  page,
  program,
}) => {
  await page.goto(program.address);
  await openTab(page, program, "Gelişmiş");
  const card = page.getByTestId("agent-card");
  await expect(card).toContainText(
    /Agent: (Çalışıyor|Hata|Başlatılıyor|Durdu)/,
  );
  await expect(card).toContainText(/Yazıcı: hazır( değil)?/);
  await expect(card).toContainText(
    /Başarısız iş \(bugün\): \d+\s*\/\s*toplam \d+/,
  );
  await expect(
    page.getByRole("heading", { name: "Son Loglar (son 100 satır)" }),
  ).toBeVisible();
  const lines = page.getByTestId("log-lines").locator("li");
  await expect(lines.first()).toBeVisible();
  expect(await lines.count()).toBeGreaterThan(0);
  expect(await lines.count()).toBeLessThanOrEqual(100);
  await expect(lines.first().locator(".level")).toHaveText(
    /^(ERROR|WARN|INFO|DEBUG|TRACE|CRITICAL)$/,
  );
  await expect(
    page.getByRole("heading", { name: /^Son İşler \(son \d+\)$/ }),
  ).toBeVisible();

  await card.getByRole("button", { name: "Duraklat" }).click();
  await toast(page, "Agent duraklatıldı");
  await card.getByRole("button", { name: "Devam Et" }).click();
  await toast(page, "Agent devam ediyor");
  await card.getByRole("button", { name: "Yeniden Başlat" }).click();
  await toast(page, "Agent yeniden başlatıldı");
});

test("a cashier without manager rights gets each command's refusal", async ({
  page,
  program,
}) => {
  await page.goto(program.address);
  const ece = await call<{ id: number }>(page, "pos_staff_create", {
    name: "Ece",
    pin: "5071",
    role: "kasiyer",
  });
  const deniz = (await staffList(page)).find((s) => s.name === "Deniz")!;
  await call(page, "pos_staff_login", { staffId: ece.id, pin: "5071" });
  const refusal = "bu işlem için yönetici yetkisi gerekir";
  try {
    await openTab(page, program, "Kasiyerler");
    const row = page.getByTestId("staff-row").filter({ hasText: "Ece" });
    await row.getByRole("button", { name: "Pasifleştir" }).click();
    await row.getByRole("button", { name: "Onayla" }).click();
    await toast(page, refusal);

    await page.getByRole("tab", { name: "Denetim Günlüğü" }).click();
    await toast(page, `Denetim günlüğü okunamadı: ${refusal}`);
    await expect(page.getByText("Henüz denetim kaydı yok.")).toBeVisible();

    await page.getByRole("tab", { name: "Yazıcı" }).click();
    await page.getByRole("button", { name: "Kaydet", exact: true }).click();
    await expect(
      page.getByText(refusal, { exact: true }).first(),
    ).toBeVisible();

    await page.getByRole("tab", { name: "İşletmeler" }).click();
    await page.getByRole("button", { name: "İşletme Ekle" }).click();
    const form = page.getByRole("form", { name: "Yeni işletme" });
    await form.getByLabel("Ad", { exact: true }).fill("Tatlıcı");
    await form.getByLabel("Kısa Kod").fill("T");
    await form.getByRole("button", { name: "Ekle" }).click();
    await expect(
      page.getByText(refusal, { exact: true }).first(),
    ).toBeVisible();
  } finally {
    await call(page, "pos_staff_login", {
      staffId: deniz.id,
      pin: MANAGER_PIN,
    });
  }
});

test("the six tabs at 1366×768 and 1920×1080 keep their touch targets", async ({
  page,
  program,
}, info) => {
  test.setTimeout(90_000); // twelve full-page screenshots
  await page.goto(program.address);
  for (const tab of [
    "Kasiyerler",
    "İşletmeler",
    "Yazıcı",
    "Bağlantı",
    "Denetim Günlüğü",
    "Gelişmiş",
  ]) {
    await openTab(page, program, tab);
    await expect(page.getByText("Yükleniyor…")).toHaveCount(0);
    for (const [w, h] of [
      [1366, 768],
      [1920, 1080],
    ]) {
      await page.setViewportSize({ width: w, height: h });
      expect(await smallControls(page), `${tab} ${w}×${h}`).toEqual([]);
      await keep(page, info, `settings-${tab}-${w}x${h}`);
    }
  }
});

test("Bağlantıyı Kes with the purge box goes to the set-up wizard", async ({
  page,
  program,
}) => {
  await page.goto(program.address);
  await openTab(page, program, "Bağlantı");
  await page.getByRole("button", { name: "Bağlantıyı Kes" }).click();
  const dialog = page.getByRole("dialog", { name: "Bağlantıyı Kes" });
  await expect(
    dialog.getByText(
      "Bu cihazın işletme bağlantısı kaldırılacak ve yeniden eşleştirme (Tavolin Bağlan) gerekecek. Kasiyerler (PIN) silinir.",
    ),
  ).toBeVisible();
  await dialog.getByRole("button", { name: "Vazgeç" }).click();
  await expect(dialog).toHaveCount(0);

  await page.getByRole("button", { name: "Bağlantıyı Kes" }).click();
  await dialog.getByText(/^Yerel tenant verisini de sil/).click();
  const cut = dialog.getByRole("button", { name: "Kes ve Verileri Sil" });
  await expect(cut).toBeVisible();
  const sent = page.waitForRequest("**/ipc/invoke/pos_disconnect_device");
  await cut.click();
  expect((await sent).postDataJSON()).toEqual({ purgeData: true });
  await expect(page).toHaveURL(`${program.origin}/onboarding`);
  expect(await call(page, "has_config")).toBe(false);
  expect(await staffList(page)).toEqual([]);
});
