/*
 * Keeps one device token, preferring the credential store and falling back to a hex-encoded file
 * sealed with AES-256-GCM. Reading asks the credential store first and then decodes the file,
 * which may also hold plain text or an XOR-scrambled record; those older forms are rewritten in
 * the sealed form when they are read. A sentinel beside the token file records that a sealed file
 * has been written or opened there, and from then on the older forms are refused. The sealing key
 * is derived anew on each use from the machine's identity, or from a locally kept random id, and a
 * salt stored in the file.
 */
#include "core/config/token_store.hpp"

#include <fstream>
#include <iterator>

#include "core/config/logging.hpp"
#include "core/util/crypto.hpp"
#include "core/util/text.hpp"
#include "platform/file_access.hpp"
#include "platform/machine_id.hpp"

namespace tavolin::config {

namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::secret_store";
constexpr std::string_view kMagic = "AGC1";
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kNonceSize = 12;
// 4 + 16 + 12 = 32 bytes, and the sealed bytes start right after them. With the 16-byte tag even
// an empty token makes a record of 48 bytes, or 96 hex digits.
constexpr std::size_t kHeaderSize = 4 + kSaltSize + kNonceSize;
constexpr std::string_view kSentinelName = "device_token.migrated";

// The file's metadata can be read.
bool has_metadata(const std::filesystem::path& p) {
    // The error_code overload does not throw on a failed lookup; a missing file and a denied
    // lookup both answer false.
    std::error_code ec;
    auto st = std::filesystem::status(p, ec);
    return !ec && st.type() != std::filesystem::file_type::not_found;
}

// The sentinel sits beside the token file, so each folder keeps its own migration state.
std::filesystem::path sentinel_path(const std::filesystem::path& fallback) {
    auto folder = fallback.parent_path();
    return folder.empty() ? std::filesystem::path(kSentinelName) : folder / kSentinelName;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
    // Binary mode keeps the bytes as stored, without newline translation on Windows; the callers
    // trim the text themselves.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail(std::error_code(errno, std::system_category()).message());
    }
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        return fail(std::error_code(errno, std::system_category()).message());
    }
    return text;
}

}  // namespace

std::shared_ptr<OnceWarnings> OnceWarnings::process() {
    static auto warnings = std::make_shared<OnceWarnings>();
    return warnings;
}

void restrict_file_access(const std::filesystem::path& path) {
    if (auto restricted = platform::restrict_to_owner(path); !restricted) {
        log::warn(kLogTarget, "dosya erisimi sahibine kisitlanamadi ({}): {:#}", path.string(), restricted.error());
    }
}

// `folders` is kept by reference and must outlive the store. The defaults fill only unset
// settings, so later code can call `machine_id` and dereference `warnings` without checking them.
DeviceTokenStore::DeviceTokenStore(DataFolders& folders, std::shared_ptr<platform::SecretStore> secrets,
                                   TokenStoreSettings settings)
    : folders_(folders), secrets_(std::move(secrets)), settings_(std::move(settings)) {
    if (!settings_.machine_id) {
        settings_.machine_id = [] { return platform::machine_id(); };
    }
    if (!settings_.warnings) {
        settings_.warnings = OnceWarnings::process();
    }
}

DeviceTokenStore& DeviceTokenStore::process() {
    static DeviceTokenStore store(DataFolders::process(), platform::make_system_secret_store());
    return store;
}

platform::SecretEntry DeviceTokenStore::entry() const { return {settings_.service, std::string(kTokenUser)}; }

Status DeviceTokenStore::open_secrets() {
    // A missing store is reported as an ordinary error, so callers take the same fallback path as
    // for a store that fails to open.
    if (!secrets_) {
        return fail("no credential store on this system");
    }
    return secrets_->open();
}

void DeviceTokenStore::warn_degraded() {
    // exchange returns the previous value, so only the thread that turns the flag from false to
    // true logs.
    if (!settings_.warnings->degraded_store.exchange(true)) {
        log::warn(kLogTarget,
                  "OS anahtar deposu (Secret Service/Credential Manager/Keychain) kullanılamıyor; device_token, "
                  "cihaza-bağlı anahtarla AES-256-GCM şifrelenmiş dosya fallback'ına yazılıyor (0600). Bu durum "
                  "SESSİZ değildir: is_file_fallback_active()=true, UI/telemetri bunu secret_store_degraded "
                  "komutuyla okuyabilir.");
    }
}

Result<std::optional<std::string>> DeviceTokenStore::read_device_token() {
    // A credential store that cannot be opened or read does not fail the call: it is logged and
    // the fallback file is tried.
    auto store_read_failed = [this](const Error& e) {
        warn_degraded();
        if (!settings_.warnings->store_read.exchange(true)) {
            log::warn(kLogTarget, "keyring okunamadı, dosya fallback kullanılacak (bu uyarı süreç başına bir kez): {}",
                      e.full());
        }
    };
    if (auto opened = open_secrets(); !opened) {
        store_read_failed(opened.error());
    } else {
        auto secret = secrets_->get(entry());
        if (!secret) {
            // A store that answers but holds no entry falls through to the file without a warning,
            // since the token may have been written there while the store was unavailable.
            store_read_failed(secret.error());
        } else if (secret->has_value()) {
            return secret;
        }
    }
    return read_fallback();
}

Result<std::optional<std::string>> DeviceTokenStore::read_fallback() {
    const auto path = fallback_path();
    if (!has_metadata(path)) {
        return std::optional<std::string>{};
    }
    auto text = read_text_file(path);
    if (!text) {
        return fail(text.error());
    }
    if (!is_valid_utf8(*text)) {
        return fail("stream did not contain valid UTF-8");
    }
    const std::string trimmed = trim(*text);
    if (trimmed.empty()) {
        return std::optional<std::string>{};
    }
    // Only the two older forms consult the sentinel; a sealed record is accepted with or without
    // it.
    const bool migrated = has_metadata(sentinel_path(path));
    auto decoded = crypto::hex_decode(trimmed);
    if (!decoded) {
        if (migrated) {
            return fail(
                "fallback dosyasi hex-disi (duz-metin/bozuk) icerikte AMA bu kurulum daha once AES-GCM'e gocmusti "
                "(sentinel mevcut) -- format anomalisi, SESSIZCE eski format olarak kabul edilmiyor (bu bir guvenlik "
                "siniri degil, anomali tespitidir -- bkz. secret_store modul basi 'R2001 duzeltmesi' notu)");
        }
        // The token is returned whether or not the rewrite succeeds; migrate_legacy only logs a
        // failure.
        migrate_legacy(path, trimmed,
                       "eski duz-metin fallback yeni AES-GCM formatina tasinamadi (token yine de bu sefer okundu)",
                       "duz-metin/obfuscation-oncesi");
        return std::optional<std::string>(trimmed);
    }
    std::string& record = *decoded;
    // The magic separates a sealed record from an XOR-scrambled one; in the file's hex text it
    // appears as the digits 41474331.
    if (record.size() >= kMagic.size() && std::string_view(record).starts_with(kMagic)) {
        // At least 32 bytes keep the substr offsets below in range. A header followed by less than
        // a tag, such as a 40-byte record, passes here and is refused by aes256gcm_open.
        if (record.size() < kHeaderSize) {
            wipe(record.data(), record.size());
            return fail(fmt::format("fallback dosyasi cok kisa ({} bayt, en az {} beklenir) — bozuk", record.size(),
                                    kHeaderSize));
        }
        // The salt is bytes 4 to 19, the nonce bytes 20 to 31, and the sealed token runs from byte
        // 32. The key must come from the stored salt, as every write uses a new one.
        auto key = derive_binding_key(std::string_view(record).substr(4, kSaltSize));
        if (!key) {
            return fail(key.error());
        }
        auto plain = aes256gcm_open(*key, std::string_view(record).substr(4 + kSaltSize, kNonceSize),
                                    std::string_view(record).substr(kHeaderSize));
        // Wiped before the outcome is examined, so the failure return below is covered too.
        wipe(key->data(), key->size());
        if (!plain) {
            // A changed machine identity ends here just as a damaged file does. The file is left
            // in place.
            return fail(
                "AES-GCM dogrulama basarisiz (dosya kurcalanmis, bozulmus veya baska bir makineden/kurulumdan "
                "kopyalanmis olabilir)");
        }
        if (!is_valid_utf8(*plain)) {
            wipe(plain->data(), plain->size());
            return fail(Error("invalid utf-8 sequence").context("cozulen token gecersiz UTF-8"));
        }
        // Opening a sealed file also sets the sentinel, which makes up for an earlier write whose
        // sentinel could not be saved.
        mark_fallback_migrated(path);
        if (plain->empty()) {
            return std::optional<std::string>{};
        }
        return std::optional<std::string>(std::move(*plain));
    }
    if (migrated) {
        return fail(
            "fallback dosyasi eski XOR formatinda AMA bu kurulum daha once AES-GCM'e gocmustu (sentinel mevcut) -- "
            "format anomalisi, SESSIZCE eski format olarak kabul edilmiyor (bu bir guvenlik siniri degil, anomali "
            "tespitidir -- bkz. secret_store modul basi 'R2001 duzeltmesi' notu)");
    }
    const std::string& key = settings_.legacy_xor_key;
    // The modulo below needs a key of at least one byte; without a key the record is reported as
    // no token.
    if (key.empty()) {
        return std::optional<std::string>{};
    }
    std::string token(record.size(), '\0');
    for (std::size_t i = 0; i < record.size(); ++i) {
        // XOR undoes itself, so the scrambling step also unscrambles. The key repeats along the
        // record: with a 3-byte key, byte 4 uses key[1].
        token[i] = static_cast<char>(record[i] ^ key[i % key.size()]);
    }
    // Bytes that are not UTF-8 after unscrambling count as no stored token, whereas a sealed
    // record that cannot be opened is an error.
    if (!is_valid_utf8(token)) {
        return std::optional<std::string>{};
    }
    migrate_legacy(path, token, "eski XOR fallback yeni AES-GCM formatina tasinamadi (token yine de bu sefer okundu)",
                   "XOR (R070)");
    return std::optional<std::string>(std::move(token));
}

// Rewrites an older fallback file in the sealed form. If the write fails the sentinel is not set
// either, so the old file stays readable and the next read tries again. The once-flag is touched
// only after a success, so failures are logged each time.
void DeviceTokenStore::migrate_legacy(const std::filesystem::path& path, const std::string& token,
                                      std::string_view failure_text, std::string_view form) {
    if (auto written = write_fallback_token(path, token); !written) {
        log::warn(kLogTarget, "{}: {:#}", failure_text, written.error());
        return;
    }
    if (!settings_.warnings->legacy_migration.exchange(true)) {
        log::warn(kLogTarget,
                  "LEGACY FORMAT GOC: bu cihaz hala P004-oncesi ({}) formatta bir device_token.secret'a sahipti, "
                  "simdi AES-GCM'e yukseltildi (surec basina bir kez loglanir). Planli kaldirma tarihi: {} -- bu "
                  "tarihe yaklasirken filoda bu satirin GORULMEMESI beklenir; hala gorunuyorsa kaldirma ertelenmeli "
                  "(bkz. secret_store LEGACY_XOR_READ_REMOVAL_DUE dokumentasyonu).",
                  form, "2027-02-10");
    }
}

TokenStored DeviceTokenStore::store_device_token(std::string_view token) {
    const std::string trimmed = trim(token);
    if (trimmed.empty()) {
        return TokenStored::nothing_to_store;
    }
    // Both ways the credential store can fail lead here; `nowhere` is the answer only when the
    // file write fails as well.
    auto to_fallback = [&]() {
        if (auto written = write_fallback_token(fallback_path(), trimmed); !written) {
            log::warn(kLogTarget, "token keyring'e yazılamadı: {:#}", written.error());
            return TokenStored::nowhere;
        }
        return TokenStored::fallback_file;
    };
    if (auto opened = open_secrets(); !opened) {
        warn_degraded();
        log::warn(kLogTarget, "keyring açılamadı, dosya fallback: {:#}", opened.error());
        return to_fallback();
    }
    if (auto set = secrets_->set(entry(), trimmed); !set) {
        warn_degraded();
        log::warn(kLogTarget, "keyring yazılamadı, dosya fallback: {:#}", set.error());
        return to_fallback();
    }
    // No fallback copy may outlive a successful store write.
    remove_fallback_token("keyring yazma başarılı, eski fallback temizliği");
    return TokenStored::credential_store;
}

// A config.json that cannot be removed ends the call before either token copy is touched. After
// that the steps no longer stop each other: the fallback file is removed even when removing the
// credential entry failed, and the first failure is the one returned.
Status DeviceTokenStore::forget_device_credentials() {
    const auto config = folders_.config_path();
    if (has_metadata(config)) {
        std::error_code ec;
        std::filesystem::remove(config, ec);
        if (ec) {
            return fail(Error(ec.message()).context(fmt::format("config silinemedi: {}", config.string())));
        }
    }
    std::optional<Error> failure;
    if (open_secrets()) {
        if (auto removed = secrets_->remove(entry()); !removed) {
            log::warn(kLogTarget, "keyring silinemedi: {:#}", removed.error());
            failure = removed.error().context("keyring silinemedi");
        }
    }
    const auto fallback = fallback_path();
    std::error_code ec;
    // remove reports a missing file by its return value and not through `ec`, so an absent
    // fallback counts as done.
    std::filesystem::remove(fallback, ec);
    if (ec) {
        log::warn(kLogTarget, "fallback token dosyası silinemedi ({}): {:#}", "token silme", Error(ec.message()));
        if (!failure) {
            failure = Error(ec.message()).context("fallback token dosyası silinemedi (token silme)");
        }
    }
    if (failure) {
        return fail(*failure);
    }
    return {};
}

// For callers whose own work has already succeeded: a failed removal is logged with `reason` and
// not returned.
void DeviceTokenStore::remove_fallback_token(std::string_view reason) {
    std::error_code ec;
    std::filesystem::remove(fallback_path(), ec);
    if (ec) {
        log::warn(kLogTarget, "fallback token dosyası silinemedi ({}): {:#}", reason, Error(ec.message()));
    }
}

// Salt and nonce are drawn anew for each write, so rewriting the same token gives a different key
// and record and no key and nonce pair is reused, which GCM depends on. A 40-byte token becomes a
// record of 32 + 40 + 16 = 88 bytes, stored as 176 hex digits.
Status DeviceTokenStore::write_fallback_token(const std::filesystem::path& path, std::string_view token) {
    const std::string salt = crypto::random_bytes(kSaltSize);
    auto key = derive_binding_key(salt);
    if (!key) {
        return fail(key.error().context("AES-GCM sifreleme basarisiz"));
    }
    const std::string nonce = crypto::random_bytes(kNonceSize);
    auto sealed = aes256gcm_seal(*key, nonce, token);
    // Wiped before the result is checked, so the error return leaves no key behind either.
    wipe(key->data(), key->size());
    if (!sealed) {
        return fail(fmt::format("AES-GCM sifreleme basarisiz: {}", sealed.error().full()));
    }
    std::string record;
    record.reserve(kHeaderSize + sealed->size());
    record.append(kMagic).append(salt).append(nonce).append(*sealed);
    // Created owner-only before its first byte, and replaced whole.
    auto written = platform::write_file_atomic(path, crypto::hex_encode(record), platform::FileKind::secret);
    if (!written) {
        return written;
    }
    // Must follow the successful write. Set earlier, the sentinel would make read_fallback refuse
    // an older file that is still in place after a failed write.
    mark_fallback_migrated(path);
    return {};
}

// A failure is only logged, because the token itself is already stored or read; the next sealed
// read or write tries again.
void DeviceTokenStore::mark_fallback_migrated(const std::filesystem::path& fallback_path) {
    const auto sentinel = sentinel_path(fallback_path);
    if (has_metadata(sentinel)) {
        return;
    }
    if (auto written = platform::write_file_atomic(sentinel, "1", platform::FileKind::secret); !written) {
        log::warn(kLogTarget,
                  "RS050 goc-tamamlandi isareti ({}) yazilamadi -- bir sonraki calistirmada legacy-format kabul "
                  "penceresi YANLISLIKLA tekrar acik gorunebilir (bu calistirmadaki token akisi ETKILENMEDI): {:#}",
                  kSentinelName, written.error());
    }
}

// Returns the secret text from which the sealing key is derived. Later runs must get the same
// text, or records sealed earlier no longer authenticate. The machine's identity is preferred; the
// random id file is used only when that is absent or empty.
std::string DeviceTokenStore::binding_material() {
    if (auto id = settings_.machine_id(); id && !id->empty()) {
        return std::move(*id);
    }
    if (!settings_.warnings->weak_binding.exchange(true)) {
        log::warn(kLogTarget,
                  "ZAYIF CIHAZ-BAGLAMA MODU: hicbir OS makine-kimligi kaynagi bulunamadi (/etc/machine-id yok/bos, "
                  "ioreg/reg basarisiz vb.); device_token fallback sifrelemesi GERCEK donanima degil, kurulum-basi "
                  "rastgele uretilmis bir install_id.local degerine bagli. Bu deger ayri bir dizinde tutulur "
                  "(device_binding_dir) ama yine de bu makinede duran bir DOSYADIR -- gercek 'baska makineye "
                  "kopyalanamaz' garantisi bu modda GECERLI DEGILDIR (bu uyari surec basina bir kez basilir, RS049)");
    }
    const auto folder = folders_.device_binding_dir();
    (void)platform::make_private_folder(folder);
    const auto id_path = folder / "install_id.local";
    // A blank or unreadable id file falls through to a new id, under which records sealed with the
    // former one cannot be opened.
    if (has_metadata(id_path)) {
        if (auto text = read_text_file(id_path)) {
            std::string id = trim(*text);
            wipe(text->data(), text->size());
            if (!id.empty()) {
                return id;
            }
        }
    }
    std::string id = crypto::random_hex(32);
    if (auto written = platform::write_file_atomic(id_path, id, platform::FileKind::secret); !written) {
        log::warn(kLogTarget,
                  "install_id.local yazilamadi; makine-kimligi kaynagi her surecte YENIDEN uretilecek (onceki "
                  "fallback dosyalari cozulemeyebilir): {:#}",
                  written.error());
    }
    return id;
}

// The salt makes each record's key different although the identity stays the same, and the fixed
// label ties the key to this one use. The identity text is wiped whether or not the derivation
// succeeds.
Result<Key256> DeviceTokenStore::derive_binding_key(std::string_view salt) {
    std::string material = binding_material();
    auto key = hkdf_sha256(material, salt, kBindingLabel);
    wipe(material.data(), material.size());
    return key;
}

}  // namespace tavolin::config
