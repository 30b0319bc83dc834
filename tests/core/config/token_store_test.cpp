/*
 * Tests the token crypto functions and DeviceTokenStore, which keeps a device token in a
 * credential store or, when that fails, in an encrypted fallback file. The fixture gives the store
 * a temporary folder tree, a fake credential store and a machine id that a test can change between
 * calls. Setting the fake's error fields steers a call to the file; the tests then look at the
 * file's bytes, its mode, the sentinel beside it and the captured log. A second make_store() plays
 * a later process over the same files, while one store object keeps its once-only warnings across
 * calls.
 */
#include "core/config/token_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/config/token_crypto.hpp"
#include "platform/secret_store.hpp"
#include "tests/core/config/support.hpp"

namespace tavolin::config {
namespace {

namespace fs = std::filesystem;
using testing::FakeSecretStore;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // Unsigned bytes keep the index in range: 0xf0 gives digits 15 and 0, where a signed char
    // would shift to a negative number.
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

// Masking with 0777 drops the file type bits and leaves the permissions. If stat fails, the test
// is marked as failed and the zeroed struct makes the result 0.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

class TokenStoreTest : public ::testing::Test {
protected:
    // Declared first because folders is built from its path, and therefore destroyed last, after
    // the members that depend on it.
    TempDir tmp;
    DataFolders folders{platform::UserFolders{tmp.path() / "roaming", tmp.path() / "local", tmp.path() / "home"}};
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    // The machine_id callback returns the value this has at the time of the call, so a test can
    // move to another machine by assigning to it. With nullopt there is no id to bind to.
    std::optional<std::string> machine = "machine-a";

    // A new store is what a later process sees: its own once-only warnings.
    DeviceTokenStore make_store(std::shared_ptr<platform::SecretStore> store) {
        // The callback captures the fixture by pointer, so a store must not outlive it; the stores
        // here are locals of a test body or temporaries.
        return DeviceTokenStore(folders, std::move(store),
                                TokenStoreSettings{.service = "test.service",
                                                   .legacy_xor_key = std::string(kDefaultLegacyXorKey),
                                                   .machine_id = [this] { return machine; },
                                                   .warnings = std::make_shared<OnceWarnings>()});
    }
    DeviceTokenStore make_store() { return make_store(secrets); }

    fs::path fallback() { return folders.fallback_token_path(); }
    fs::path sentinel() { return fallback().parent_path() / "device_token.migrated"; }
    // operator[] adds an empty entry when there is none, so tests that expect nothing stored ask
    // secrets->secrets.empty() instead.
    std::string& stored() { return secrets->secrets["test.service/device_token"]; }
};

TEST(TokenCrypto, HkdfMatchesRfc5869FirstCase) {
    const std::string ikm(22, '\x0b');
    // The length is given because the bytes start with a zero, at which the literal would
    // otherwise end. The info string has no zero byte and needs no length.
    const std::string salt("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", 13);
    const std::string info = "\xf0\xf1\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9";
    auto key = hkdf_sha256(ikm, salt, info);
    ASSERT_TRUE(key);
    // The key is compared as 64 hex digits, which is 32 bytes. With the same inputs, a shorter
    // HKDF output is a prefix of a longer one.
    EXPECT_EQ(hex(std::string_view(reinterpret_cast<const char*>(key->data()), key->size())),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");
}

TEST(TokenCrypto, GcmRoundTripAndTamperedTag) {
    Key256 key{};
    key[0] = 7;
    const std::string nonce(12, '\x01');
    auto sealed = aes256gcm_seal(key, nonce, "token");
    ASSERT_TRUE(sealed);
    // GCM adds no padding: five bytes of token and a 16-byte tag make 21.
    EXPECT_EQ(sealed->size(), 5u + 16u);
    EXPECT_EQ(aes256gcm_open(key, nonce, *sealed).value(), "token");
    std::string bad = *sealed;
    bad.back() ^= 1;
    EXPECT_FALSE(aes256gcm_open(key, nonce, bad));
    // Ten bytes are fewer than the tag alone, so there is no tag to check and the call must fail.
    EXPECT_FALSE(aes256gcm_open(key, nonce, sealed->substr(0, 10)));
}

TEST_F(TokenStoreTest, FallbackFileFormatAndRoundTrip) {
    secrets->open_error = "no bus";
    auto store = make_store();
    const std::string token = "tok-çay-123";  // 13 bytes of UTF-8
    ASSERT_EQ(store.store_device_token(token), TokenStored::fallback_file);
    const std::string first = read_file(fallback());
    // The token's length is in bytes, so the ç counts as two. The fixed 96 digits are 48 bytes: a
    // 32-byte header and the 16-byte tag. A three-byte token would give 96 + 6 = 102 digits.
    EXPECT_EQ(first.size(), 96u + 2 * token.size());
    EXPECT_TRUE(first.starts_with(hex("AGC1")));
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(mode_of(fallback()), 0600u);
    EXPECT_EQ(mode_of(fallback().parent_path()), 0700u);
    EXPECT_EQ(read_file(sentinel()), "1");
    EXPECT_EQ(mode_of(sentinel()), 0600u);

    // open_error is still set, so this answer has to come from the file.
    EXPECT_EQ(store.read_device_token().value(), token);

    ASSERT_EQ(store.store_device_token(token), TokenStored::fallback_file);
    EXPECT_NE(read_file(fallback()), first) << "fresh salt and nonce on every write";
    EXPECT_EQ(make_store().read_device_token().value(), token) << "a later process reads it with the same key";
}

TEST_F(TokenStoreTest, FallbackBoundToThisMachineAndIntact) {
    secrets->open_error = "no bus";
    ASSERT_EQ(make_store().store_device_token("tok"), TokenStored::fallback_file);
    const std::string good = read_file(fallback());
    const std::string auth_error =
        "AES-GCM dogrulama basarisiz (dosya kurcalanmis, bozulmus veya baska bir makineden/kurulumdan kopyalanmis "
        "olabilir)";

    // The same file under another machine id meets another key, so it is refused with the same
    // message as altered bytes.
    machine = "machine-b";
    auto other = make_store().read_device_token();
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message(), auth_error);

    machine = "machine-a";
    std::string changed = good;
    // Digit 70 lies in byte 35, past the 32-byte header, so the magic and the length stay right
    // and the tag check has to notice the change. The swap always alters the digit and keeps it
    // hex: '0' becomes '1', anything else becomes '0'.
    changed[70] = changed[70] == '0' ? '1' : '0';
    write_file(fallback(), changed);
    auto tampered = make_store().read_device_token();
    ASSERT_FALSE(tampered);
    EXPECT_EQ(tampered.error().message(), auth_error);

    // A header with nothing after it is shorter than the tag.
    write_file(fallback(), good.substr(0, 64));
    EXPECT_EQ(make_store().read_device_token().error().message(), auth_error);
}

TEST_F(TokenStoreTest, FallbackFileEdgeForms) {
    secrets->open_error = "no bus";
    struct Case {
        std::string name;
        std::optional<std::string> content;  // nullopt: no file
        bool sentinel;
        std::optional<std::string> error;  // else reads as no token
    };
    // The sentinel turns the two older forms into errors instead of something to migrate, but a
    // blank file reads as no token even beside it. The short case is 8 digits of magic plus 20
    // more, so 28 digits or 14 bytes, the number its message gives.
    const std::vector<Case> cases{
        {"absent", std::nullopt, false, std::nullopt},
        {"white space only", " \n\t ", true, std::nullopt},
        {"magic and ten bytes", hex("AGC1") + std::string(20, 'a'), false,
         "fallback dosyasi cok kisa (14 bayt, en az 32 beklenir) — bozuk"},
        {"plain text after migration", "some-token", true,
         "fallback dosyasi hex-disi (duz-metin/bozuk) icerikte AMA bu kurulum daha once AES-GCM'e gocmusti (sentinel "
         "mevcut) -- format anomalisi, SESSIZCE eski format olarak kabul edilmiyor (bu bir guvenlik siniri degil, "
         "anomali tespitidir -- bkz. secret_store modul basi 'R2001 duzeltmesi' notu)"},
        {"XOR form after migration", "0a0b0c", true,
         "fallback dosyasi eski XOR formatinda AMA bu kurulum daha once AES-GCM'e gocmustu (sentinel mevcut) -- "
         "format anomalisi, SESSIZCE eski format olarak kabul edilmiyor (bu bir guvenlik siniri degil, anomali "
         "tespitidir -- bkz. secret_store modul basi 'R2001 duzeltmesi' notu)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A missing file makes remove() return false without throwing, so the first pass needs no
        // special case.
        fs::remove(fallback());
        fs::remove(sentinel());
        if (c.content) write_file(fallback(), *c.content);
        if (c.sentinel) write_file(sentinel(), "1");
        auto read = make_store().read_device_token();
        if (c.error) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().message(), *c.error);
        } else {
            ASSERT_TRUE(read) << read.error().full();
            // Success and absence are separate levels: the result holds a value, and that value is
            // an empty optional.
            EXPECT_EQ(*read, std::nullopt);
        }
    }
}

TEST_F(TokenStoreTest, LegacyFormsAreReadAndRewritten) {
    secrets->open_error = "no bus";
    std::string scrambled;
    const std::string xor_token = "xor-token-1";
    for (std::size_t i = 0; i < xor_token.size(); ++i) {
        // XOR undoes itself, so scrambling with the repeated key gives bytes that the same
        // operation turns back into the token. The modulo starts the key again when the token is
        // longer than it.
        scrambled += static_cast<char>(xor_token[i] ^ kDefaultLegacyXorKey[i % kDefaultLegacyXorKey.size()]);
    }
    struct Case {
        std::string name;
        std::string content;
        std::string token;
        std::string form;
    };
    const std::vector<Case> cases{
        {"plain text", "  plain-token \n", "plain-token", "duz-metin/obfuscation-oncesi"},
        {"XOR", hex(scrambled), xor_token, "XOR (R070)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(fallback());
        fs::remove(sentinel());
        write_file(fallback(), c.content);
        auto& logs = LogCapture::fresh();
        auto store = make_store();
        EXPECT_EQ(store.read_device_token().value(), c.token);
        // Reading is what migrates: one read_device_token() call leaves the new format and the
        // sentinel behind.
        EXPECT_TRUE(read_file(fallback()).starts_with(hex("AGC1")));
        EXPECT_TRUE(fs::exists(sentinel()));
        EXPECT_EQ(logs.count("LEGACY FORMAT GOC: bu cihaz hala P004-oncesi (" + c.form + ")"), 1u);
        EXPECT_EQ(logs.count("Planli kaldirma tarihi: 2027-02-10"), 1u);
        EXPECT_EQ(store.read_device_token().value(), c.token) << "the rewritten file reads back";

        // Once migrated, an older form written afterwards is refused.
        write_file(fallback(), c.content);
        // The same content was accepted at the start of this pass; the sentinel written since then
        // changes the answer.
        EXPECT_FALSE(store.read_device_token());
    }
}

// 0xff and 0xfe occur in no UTF-8 text, so the unscrambled bytes cannot be a token. The file must
// stay as it was and no sentinel may appear, or a file that was never converted would count as
// migrated.
TEST_F(TokenStoreTest, XorFormThatIsNotUtf8ReadsAsNoTokenAndStays) {
    secrets->open_error = "no bus";
    std::string scrambled;
    const std::string bytes = "\xff\xfe\xfd";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        scrambled += static_cast<char>(bytes[i] ^ kDefaultLegacyXorKey[i]);
    }
    write_file(fallback(), hex(scrambled));
    auto& logs = LogCapture::fresh();
    EXPECT_EQ(make_store().read_device_token().value(), std::nullopt);
    EXPECT_EQ(read_file(fallback()), hex(scrambled));
    EXPECT_FALSE(fs::exists(sentinel()));
    EXPECT_TRUE(logs.events().empty() || logs.count("LEGACY") == 0);
}

TEST_F(TokenStoreTest, EmptyTokenStoresNothingAndKeepsTheFallback) {
    write_file(fallback(), "keep");
    auto store = make_store();
    // White space alone counts as an empty token. Neither place may change, so a blank value
    // cannot wipe a token kept earlier.
    for (std::string token : {"", "   ", "\t\n"}) {
        EXPECT_EQ(store.store_device_token(token), TokenStored::nothing_to_store);
    }
    EXPECT_EQ(read_file(fallback()), "keep");
    EXPECT_TRUE(secrets->secrets.empty());
}

TEST_F(TokenStoreTest, CredentialStoreWriteRemovesTheFallbackCopy) {
    write_file(fallback(), "old-copy");
    auto& logs = LogCapture::fresh();
    auto store = make_store();
    EXPECT_EQ(store.store_device_token(" tok "), TokenStored::credential_store);
    EXPECT_EQ(stored(), "tok");
    // The file copy has to go once the credential store holds the token; otherwise a later read
    // that falls back to the file could return the old one.
    EXPECT_FALSE(fs::exists(fallback()));
    EXPECT_EQ(store.store_device_token("tok2"), TokenStored::credential_store);
    EXPECT_EQ(logs.count("silinemedi"), 0u) << "a missing fallback file is no error";
}

TEST_F(TokenStoreTest, StoreFailuresFallBackAndWarnOnce) {
    auto& logs = LogCapture::fresh();
    secrets->set_error = "write refused";
    auto store = make_store();
    EXPECT_EQ(store.store_device_token("tok"), TokenStored::fallback_file);
    EXPECT_EQ(store.store_device_token("tok"), TokenStored::fallback_file);
    // There are two warnings: the one naming the cause comes with both failed writes, while the
    // general one about the key store comes once per OnceWarnings object.
    EXPECT_EQ(logs.count("keyring yazılamadı, dosya fallback: write refused"), 2u);
    EXPECT_EQ(logs.count("OS anahtar deposu (Secret Service/Credential Manager/Keychain) kullanılamıyor"), 1u);

    // The failure now comes from open() instead of set(). Its own message is new, but this store
    // has already given the general warning, so that count stays at 1.
    secrets->set_error.reset();
    secrets->open_error = "no bus";
    EXPECT_EQ(store.store_device_token("tok"), TokenStored::fallback_file);
    EXPECT_EQ(logs.count("keyring açılamadı, dosya fallback: no bus"), 1u);
    EXPECT_EQ(logs.count("kullanılamıyor"), 1u);
}

TEST_F(TokenStoreTest, ReadPrefersTheCredentialStore) {
    // Beside the sentinel this text would be refused as a format anomaly, so a successful read
    // shows that the file did not decide the answer.
    write_file(fallback(), "not even valid");
    write_file(sentinel(), "1");
    stored() = "from-store";
    auto store = make_store();
    EXPECT_EQ(store.read_device_token().value(), "from-store");

    // A store that fails to read sends the reader to the file, warning once.
    secrets->secrets.clear();
    secrets->get_error = "locked";
    fs::remove(fallback());
    auto& logs = LogCapture::fresh();
    EXPECT_EQ(store.read_device_token().value(), std::nullopt);
    EXPECT_EQ(store.read_device_token().value(), std::nullopt);
    EXPECT_EQ(logs.count("keyring okunamadı, dosya fallback kullanılacak (bu uyarı süreç başına bir kez): locked"), 1u);
}

TEST_F(TokenStoreTest, ForgetDeviceCredentials) {
    auto config = folders.config_path();
    auto store = make_store();
    auto reset = [&] {
        // remove_all rather than remove, because one case below leaves a folder with content at
        // this path, and write_file could not open a folder for writing.
        fs::remove_all(config);
        write_file(config, "{}");
        write_file(fallback(), "x");
        write_file(sentinel(), "1");
        stored() = "tok";
        secrets->remove_error.reset();
    };

    reset();
    ASSERT_TRUE(store.forget_device_credentials());
    EXPECT_FALSE(fs::exists(config));
    EXPECT_FALSE(fs::exists(fallback()));
    EXPECT_TRUE(secrets->secrets.empty());
    EXPECT_TRUE(fs::exists(sentinel())) << "the sentinel stays";

    // Without config.json it goes on to the entry and the file.
    reset();
    fs::remove(config);
    ASSERT_TRUE(store.forget_device_credentials());
    EXPECT_FALSE(fs::exists(fallback()));
    EXPECT_TRUE(secrets->secrets.empty());

    // A config.json that cannot be deleted stops everything else.
    reset();
    fs::remove(config);
    // A folder with something in it now stands at the config path. A plain delete fails on it even
    // for a user whom file permissions do not stop.
    write_file(config / "inside", "x");
    auto refused = store.forget_device_credentials();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "config silinemedi: " + config.string());
    EXPECT_TRUE(fs::exists(fallback()));
    // Had the entry been removed, stored() would create an empty one and this comparison would
    // fail.
    EXPECT_EQ(stored(), "tok");

    // A secret that cannot be deleted is reported, and the fallback file is still removed.
    reset();
    secrets->remove_error = "denied";
    auto& logs = LogCapture::fresh();
    auto failed = store.forget_device_credentials();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().full(), "keyring silinemedi: denied");
    EXPECT_FALSE(fs::exists(fallback()));
    EXPECT_EQ(logs.count("keyring silinemedi: denied"), 1u);

    // No credential store: nothing to delete there.
    reset();
    auto no_store = make_store(nullptr);
    EXPECT_TRUE(no_store.forget_device_credentials());
    EXPECT_FALSE(fs::exists(fallback()));
}

TEST_F(TokenStoreTest, WeakBindingUsesAPersistentInstallId) {
    secrets->open_error = "no bus";
    machine.reset();
    auto& logs = LogCapture::fresh();
    auto store = make_store();
    // Without a machine id the key depends on an install id kept in its own file. That id must
    // stay the same from write to read: a new one would mean a new key, and the token could no
    // longer be opened.
    ASSERT_EQ(store.store_device_token("tok"), TokenStored::fallback_file);
    const auto id_path = folders.device_binding_dir() / "install_id.local";
    const std::string id = read_file(id_path);
    EXPECT_EQ(id.size(), 64u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(mode_of(id_path), 0600u);
    EXPECT_EQ(store.read_device_token().value(), "tok");
    EXPECT_EQ(logs.count("ZAYIF CIHAZ-BAGLAMA MODU"), 1u) << "once per process";

    EXPECT_EQ(make_store().read_device_token().value(), "tok") << "a later process derives the same key";
    EXPECT_EQ(read_file(id_path), id);
}

TEST_F(TokenStoreTest, SystemStoreWithoutSessionBusFallsBackToTheFile) {
    // The bus address is unset and the runtime folder does not exist, so there is no session bus
    // to find. Both objects are declared before the stores and so restore the environment after
    // the stores are destroyed.
    testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    testing::ScopedEnv runtime("XDG_RUNTIME_DIR", (tmp.path() / "no-runtime").string());
    std::shared_ptr<platform::SecretStore> system = platform::make_system_secret_store();
    EXPECT_FALSE(system->open());
    auto store = make_store(system);
    ASSERT_EQ(store.store_device_token("tok-system"), TokenStored::fallback_file);
    EXPECT_EQ(store.read_device_token().value(), "tok-system");
    // A store that cannot be opened does not make forgetting fail, unlike the remove_error case in
    // the test above. The file is removed all the same, as the next read shows.
    EXPECT_TRUE(store.forget_device_credentials());
    EXPECT_EQ(store.read_device_token().value(), std::nullopt);
}

}  // namespace
}  // namespace tavolin::config
